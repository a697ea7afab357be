#include "platform/icon/icon_resource.h"

namespace ws {
namespace {

// Constant-initialised, so it is null before any registration runs whatever
// the order of static initialisation.
constinit const IconGroupRegistration* registered_groups = nullptr;

}  // namespace

IconGroupRegistration::IconGroupRegistration(std::uint16_t id,
                                             std::span<const std::uint8_t> bytes) noexcept
    : id_(id), bytes_(bytes), next_(registered_groups) {
  registered_groups = this;
}

std::optional<std::span<const std::uint8_t>> find_icon_group_resource(std::uint16_t id) {
  for (const IconGroupRegistration* group = registered_groups; group != nullptr;
       group = group->next_) {
    if (group->id_ == id) return group->bytes_;
  }
  return std::nullopt;
}

}  // namespace ws
