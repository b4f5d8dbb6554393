/*
 * Turns JSON text into the program's own value type and back, with nlohmann's ordered_json as the
 * form in between. Parsing scans the bracket depth, runs the library parse without exceptions,
 * then copies the result recursively into Json. Writing copies the other way and lets the library
 * print. Arrays and objects sit behind shared pointers, so copying a value is cheap; set and push
 * go through mutableArray and mutableObject, which detach a shared payload before it changes.
 */
#include "platform/json/json.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace platform {
namespace {

using NJ = nlohmann::ordered_json;

// Unwinds the whole recursive copy at once; parse catches it and returns std::nullopt.
struct DepthExceeded {};

Json fromNlohmann(const NJ& j, int depth, int maxDepth) {
  if (depth > maxDepth) throw DepthExceeded{};
  switch (j.type()) {
    case NJ::value_t::null: return Json();
    case NJ::value_t::boolean: return Json(j.get<bool>());
    case NJ::value_t::number_integer: return Json(j.get<std::int64_t>());
    case NJ::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      // The library reports non-negative integers as unsigned, so a plain 2 comes through here.
      // Above INT64_MAX the value becomes a real and may lose digits: 9223372036854775808 is the
      // first such number.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Json(static_cast<std::int64_t>(u));
      return Json(static_cast<double>(u));
    }
    case NJ::value_t::number_float: return Json(j.get<double>());
    case NJ::value_t::string: return Json(j.get<std::string>());
    case NJ::value_t::array: {
      Json::Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(fromNlohmann(e, depth + 1, maxDepth));
      return Json(std::move(a));
    }
    case NJ::value_t::object: {
      Json out = Json::object();
      for (auto it = j.begin(); it != j.end(); ++it) {
        out.set(it.key(), fromNlohmann(it.value(), depth + 1, maxDepth));
      }
      return out;
    }
    default: return Json();
  }
}

NJ toNlohmann(const Json& j) {
  if (j.isNull()) return nullptr;
  if (j.isBool()) return j.asBool();
  if (j.isInt()) return j.asInt();
  if (j.isReal()) {
    // JSON has no notation for NaN or infinity, so both are written as null.
    if (!std::isfinite(j.asReal())) return nullptr;
    return j.asReal();
  }
  if (j.isString()) return j.asString();
  if (j.isArray()) {
    NJ a = NJ::array();
    for (const auto& e : j.asArray()) a.push_back(toNlohmann(e));
    return a;
  }
  NJ o = NJ::object();
  for (const auto& [k, v] : j.asObject()) o[k] = toNlohmann(v);
  return o;
}

// A cheap pre-pass so that hostile nesting never reaches a recursive walk.
bool nestingWithin(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false, escape = false;
  for (char c : text) {
    if (inString) {
      // An escaped quote does not end the string, and brackets inside strings do not count:
      // ["\"["] has depth 1.
      if (escape) escape = false;
      else if (c == '\\') escape = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return true;
}

}  // namespace

// Both depth checks count alike, since a value inside n brackets is at depth n. With maxDepth 1,
// [1] passes both and [[1]] stops at the scan.
std::optional<Json> Json::parse(std::string_view text, std::string* error, int maxDepth) {
  if (!nestingWithin(text, maxDepth)) {
    if (error) *error = "nested too deeply";
    return std::nullopt;
  }
  NJ parsed = NJ::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded()) {
    if (error) *error = "not valid JSON";
    return std::nullopt;
  }
  try {
    return fromNlohmann(parsed, 0, maxDepth);
  } catch (const DepthExceeded&) {
    if (error) *error = "nested too deeply";
    return std::nullopt;
  }
}

const char* Json::kindName() const {
  static const char* names[] = {"null", "boolean", "integer", "real", "string", "array", "object"};
  // The names must stay in the order of the variant's alternatives.
  return names[v_.index()];
}

const Json* Json::find(std::string_view key) const {
  if (!isObject()) return nullptr;
  for (const auto& [k, v] : asObject()) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Any kind other than null or array makes std::get throw. Do not hold the reference across a copy
// of this value: the copy shares the payload, so later writes would show in both.
Json::Array& Json::mutableArray() {
  if (isNull()) v_ = std::make_shared<Array>();
  auto& p = std::get<5>(v_);
  if (p.use_count() > 1) p = std::make_shared<Array>(*p);  // copy on write: values stay values
  return *p;
}

Json::Object& Json::mutableObject() {
  if (isNull()) v_ = std::make_shared<Object>();
  auto& p = std::get<6>(v_);
  if (p.use_count() > 1) p = std::make_shared<Object>(*p);
  return *p;
}

void Json::set(std::string key, Json value) {
  auto& o = mutableObject();
  for (auto& [k, v] : o) {
    if (k == key) {
      // Replacing in place keeps the member's position in the order.
      v = std::move(value);
      return;
    }
  }
  o.emplace_back(std::move(key), std::move(value));
}

void Json::push(Json value) { mutableArray().push_back(std::move(value)); }

std::size_t Json::size() const {
  if (isArray()) return asArray().size();
  if (isObject()) return asObject().size();
  return 0;
}

std::string Json::textForm() const {
  if (isString()) return asString();
  if (isInt()) return std::to_string(asInt());
  if (isReal()) {
    char buf[64];
    // The shortest form drops a needless fraction, so the real 2.0 gives "2" here.
    auto res = std::to_chars(buf, buf + sizeof buf, asReal());
    return std::string(buf, res.ptr);
  }
  if (isBool()) return asBool() ? "true" : "false";
  if (isNull()) return "";
  return dump();
}

// Texts from outside may hold broken UTF-8; they are written with U+FFFD in place of the bad
// bytes instead of throwing out of whatever was reporting them.
std::string Json::dump(int indent) const {
  return toNlohmann(*this).dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Kinds must match, so the integer 2 differs from the real 2.0. Containers compare by content
// rather than by pointer, and objects also by member order.
bool operator==(const Json& a, const Json& b) {
  if (a.v_.index() != b.v_.index()) return false;
  if (a.isArray()) return a.asArray() == b.asArray();
  if (a.isObject()) return a.asObject() == b.asObject();
  return a.v_ == b.v_;
}

}  // namespace platform
