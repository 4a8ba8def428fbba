#pragma once
// Reads what the system holds of the administrator's policy into the four layers of
// core/policy.h. On Windows the registry's values; elsewhere the file (by default
// /etc/velorin2/policy.json, an object with "mandatory" and "recommended" objects), which builds
// made with tests let VELORIN2_TEST_POLICY_FILE name instead.
#include "core/policy.h"
#include "platform/policy_store.h"

namespace policy {

platform::policy_store::Where where();
// A file that cannot be read or parsed holds nothing (logged once per distinct failure).
Layers layers_from(const platform::policy_store::Reading& reading);
Layers read_layers();

}  // namespace policy
