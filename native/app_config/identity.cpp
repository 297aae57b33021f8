/*
 * Hands out references to compile-time constants, valid for the whole run.
 */
#include "identity.h"

namespace orvex {

const AppConfig& app_config() { return kAppConfig; }
const PackageMeta& package_meta() { return kPackageMeta; }

}  // namespace orvex
