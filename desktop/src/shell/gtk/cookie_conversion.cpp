/*
 * Converts the shell's Cookie to an owned SoupCookie and back, field by field, with path "/" and a
 * session cookie as the defaults in both directions.
 */
#include "shell/gtk/cookie_conversion.h"

namespace zvk::shell::gtk {

SoupCookiePtr to_soup_cookie(const Cookie& cookie) {
  // -1: no Max-Age; the expiry is set below when the cookie has one, else it is a session cookie.
  SoupCookiePtr owned(soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(),
                                      cookie.path.empty() ? "/" : cookie.path.c_str(), -1));
  SoupCookie* soup = owned.get();
  soup_cookie_set_secure(soup, cookie.secure);
  soup_cookie_set_http_only(soup, cookie.http_only);
  // An unset same_site leaves the policy that soup_cookie_new gave.
  if (cookie.same_site) {
    switch (*cookie.same_site) {
      case SameSite::None:
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_NONE);
        break;
      case SameSite::Lax:
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_LAX);
        break;
      case SameSite::Strict:
        soup_cookie_set_same_site_policy(soup, SOUP_SAME_SITE_POLICY_STRICT);
        break;
    }
  }
  if (cookie.expires_unix) {
    // expires_unix is seconds since the epoch in UTC; the GDateTime is unreferenced when expires
    // leaves scope.
    GDateTimePtr expires(g_date_time_new_from_unix_utc(*cookie.expires_unix));
    soup_cookie_set_expires(soup, expires.get());
  }
  return owned;
}

Cookie from_soup_cookie(SoupCookie* soup) {
  Cookie cookie;
  // A null from a getter becomes an empty string, and a null path becomes "/".
  cookie.name = soup_cookie_get_name(soup) ? soup_cookie_get_name(soup) : "";
  cookie.value = soup_cookie_get_value(soup) ? soup_cookie_get_value(soup) : "";
  cookie.domain = soup_cookie_get_domain(soup) ? soup_cookie_get_domain(soup) : "";
  cookie.path = soup_cookie_get_path(soup) ? soup_cookie_get_path(soup) : "/";
  cookie.secure = soup_cookie_get_secure(soup);
  cookie.http_only = soup_cookie_get_http_only(soup);
  switch (soup_cookie_get_same_site_policy(soup)) {
    case SOUP_SAME_SITE_POLICY_NONE:
      cookie.same_site = SameSite::None;
      break;
    case SOUP_SAME_SITE_POLICY_LAX:
      cookie.same_site = SameSite::Lax;
      break;
    case SOUP_SAME_SITE_POLICY_STRICT:
      cookie.same_site = SameSite::Strict;
      break;
  }
  // With no expiry, expires_unix stays unset: a session cookie.
  if (GDateTime* expires = soup_cookie_get_expires(soup)) cookie.expires_unix = g_date_time_to_unix(expires);
  return cookie;
}

}  // namespace zvk::shell::gtk
