// Form-encoded request bodies (application/x-www-form-urlencoded) and the shared-secret check.
//
//   auto fields = server::parseForm(req.body);
//   if (!server::secretMatches(server::formField(fields, "secretmessage"), secret)) -> 403
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Splits at "&" and "=", turns "+" into a space and "%XY" into its byte; a "%" that is not
// followed by two hexadecimal digits stays as it is. Pairs keep their order; a pair without "="
// has an empty value.
FormFields parseForm(std::string_view body);

// The value of the first field of that name.
std::optional<std::string> formField(const FormFields& fields, std::string_view name);

// Compares a presented secret with the server's in time that depends only on the server secret's
// length, never on where the two differ. An absent presented value or an empty server secret
// never matches.
bool secretMatches(const std::optional<std::string>& presented, std::string_view secret);

}  // namespace server
