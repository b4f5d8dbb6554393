// The JSON reader's value: maps, lists, text, 64-bit integers, 64-bit reals, booleans and null.
//
//   auto doc = platform::Json::parse(body);          // std::nullopt when the text is no JSON
//   if (doc && doc->isObject()) { const Json* m = doc->find("message"); ... }
//   std::string s = value.textForm();               // "2" for the integer 2 and for the string "2"
//
// Numbers written without "." (and without an exponent) are integers, the rest reals. Object
// members keep their order; a repeated key keeps its last value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Json {
 public:
  using Array = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  using Object = std::vector<Member>;

  Json() = default;  // null
  Json(std::nullptr_t) {}
  Json(bool b) : v_(b) {}
  Json(int i) : v_(static_cast<std::int64_t>(i)) {}
  Json(std::int64_t i) : v_(i) {}
  Json(double d) : v_(d) {}
  Json(float f) : v_(static_cast<double>(f)) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
  Json(Object o) : v_(std::make_shared<Object>(std::move(o))) {}

  static Json array() { return Json(Array{}); }
  static Json object() { return Json(Object{}); }

  // Parses text; nested deeper than maxDepth or malformed input gives std::nullopt and, when
  // error is given, a short reason.
  static std::optional<Json> parse(std::string_view text, std::string* error = nullptr,
                                   int maxDepth = 256);

  bool isNull() const { return v_.index() == 0; }
  bool isBool() const { return v_.index() == 1; }
  bool isInt() const { return v_.index() == 2; }
  bool isReal() const { return v_.index() == 3; }
  bool isNumber() const { return isInt() || isReal(); }
  bool isString() const { return v_.index() == 4; }
  bool isArray() const { return v_.index() == 5; }
  bool isObject() const { return v_.index() == 6; }
  const char* kindName() const;  // "null", "boolean", "integer", "real", "string", "array", "object"

  bool asBool() const { return std::get<bool>(v_); }
  std::int64_t asInt() const { return std::get<std::int64_t>(v_); }
  double asReal() const { return std::get<double>(v_); }
  double asNumber() const { return isInt() ? static_cast<double>(asInt()) : asReal(); }
  const std::string& asString() const { return std::get<std::string>(v_); }
  const Array& asArray() const { return *std::get<5>(v_); }
  Array& asArray() { return mutableArray(); }
  const Object& asObject() const { return *std::get<6>(v_); }

  // Object access: the member or nullptr (also when this is no object).
  const Json* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Sets or replaces a member (this must be an object or null, which becomes an object).
  void set(std::string key, Json value);
  void push(Json value);  // appends to an array (null becomes an array)
  std::size_t size() const;

  // The text form of a value: the text itself for a string, the decimal digits for an integer,
  // the shortest round-trip decimal form for a real, "true"/"false", "" for null, JSON otherwise.
  std::string textForm() const;

  std::string dump(int indent = -1) const;

  friend bool operator==(const Json& a, const Json& b);

 private:
  Array& mutableArray();
  Object& mutableObject();
  std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      v_;
};

}  // namespace platform
