// The product's names, as the program and the application context both use
// them.
#pragma once

namespace client {

inline constexpr char PRODUCT_NAME[] = "Orvane服务端";
// The only window the program opens, and the only window the access tables
// grant commands to.
inline constexpr char MAIN_WINDOW_LABEL[] = "main";

}  // namespace client
