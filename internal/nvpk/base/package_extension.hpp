// The package file's name rule, shared by the inspector and the packer.
#pragma once

#include <string_view>

namespace nvpk {

// The extension rule: the text from the last "." of the final path element
// to the end, lower-cased (ASCII letters alone when it is all ASCII, else
// every character by its Unicode simple lowercase mapping, malformed bytes
// becoming U+FFFD), is ".nvpk". Only the text is looked at; nothing on the
// file system is touched.
bool hasPackageExtension(std::string_view path);

}  // namespace nvpk
