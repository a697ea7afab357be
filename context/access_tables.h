// The access-control tables of the application context.
#pragma once

#include "context/permission_data.h"
#include "platform/acl/access_records.h"
#include "platform/acl/command_authority.h"
#include "platform/core/result.h"

namespace context {

// Everything the command bridge is fed with, before the hand-over.
struct AccessTables {
  ws::Manifests manifests;
  ws::ResolvedTables resolved;  // allowed, denied, command scopes, global scopes, flag
};

// Builds the tables from the compiled-in data. Fails only when a window
// pattern does not compile, which the constant "main" never does; the caller
// treats a failure as fatal for the context build.
ws::Result<AccessTables> build_access_tables();

// build_access_tables, handed to ws::build_command_authority.
ws::Result<ws::CommandAuthority> build_access_authority();

}  // namespace context
