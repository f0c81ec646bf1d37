#pragma once

// The platform's two built-in origins: https, no path, no trailing "/", and a plain domain name as the web
// origin's host. Everything that needs them (origin resolution, the updater endpoint, the remote grant, the
// navigation policy) takes them from here.

#include <string_view>

namespace zvk {

inline constexpr std::string_view kBuiltinWebOrigin = "https://app.zvkquorvel.com";
inline constexpr std::string_view kBuiltinApiOrigin = "https://api.zvkquorvel.com";

// The payment provider's hosted checkout: its origin stays in the app window.
inline constexpr std::string_view kBuiltinCheckoutUrl = "https://checkout.quorvelpay.com/pay";

}  // namespace zvk
