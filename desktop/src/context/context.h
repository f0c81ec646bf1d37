#pragma once

// The application context: what others may use of it.

#include "context/app_context.h"      // AppContext, build_app_context
#include "context/builtin_origins.h"  // the built-in web and API origins
#include "context/embedded_pages.h"   // the start page and its serving
#include "context/platform_identity.h"
#include "context/static_config.h"  // identity, version, identifier, plug-in settings
#include "context/update_key.h"
#include "context/window_icon.h"
