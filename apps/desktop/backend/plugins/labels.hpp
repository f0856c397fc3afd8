#pragma once
// What plug-in calls need of names: the library key in a picture address, and the methods an
// inspector view may call.
#include <string>
#include <string_view>

namespace kesta::app::plugins {

// Every byte other than ASCII letters, digits and - _ . ! ~ * ' ( ) as "%" and two uppercase
// hexadecimal digits.
std::string encode_component(std::string_view text);

// Inspector views reach the reading and storage methods only: names that begin "app.", "items.",
// "comments.", "folders.", "tags.", "files.", "ui." or "storage.".
bool inspector_may_call(std::string_view method);

} // namespace kesta::app::plugins
