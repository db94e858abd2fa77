#pragma once
// The .NET project beside a repository: the working folder holds a "*.csproj" and the repository's
// project folder "vorn". UpdateDotNetFile makes every file below "vorn" a Content item of the first
// project file (in name order) and writes "vorn/messages.cs", a C# file in the namespace "vornix" with
// one static class per folder holding ".msg" files and one string constant per message line:
//
//   namespace vornix
//   {
//       public static class Host_A
//       {
//           public const string S1F1_Req = "host-a.S1F1-Req";
//       }
//
//   }
//
// The project file is read as text; entries are recognised by their text and inserted before its last
// "</ItemGroup>" (a project without one gets none). Item paths are relative to the working folder with
// "\" separators, written as XML attribute text (&, <, >, " and control characters as references).
// A class or constant name that is a C# reserved word is declared with the verbatim prefix "@" (the
// log lines name it without). Constant values are C# string literals whose value is the folder name,
// "." and the line's first word exactly (quotes, backslashes and control characters escaped; a byte
// that is not UTF-8 becomes U+FFFD). Every step logs an info line.

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace vorn::packagemanager {

// Updates the first "*.csproj" of `root` for the files below `configDir`. Errors: no project file
// (vornerr::ErrNotExists {"CSPROJ", configDir}), the project file cannot be read or written, the walk
// of `configDir` fails (nothing is written then). Failures around "messages.cs" are only logged.
base::Status UpdateDotNetFile(const std::string& root, const std::string& configDir);

// The class name of a folder name: each word's first letter upper-cased, then every character other
// than A-Z, a-z, 0-9 and "_" written as "_"; "Folder_" in front of an empty name or a leading digit.
std::string DotNetClassName(std::string_view folderName);
// The constant name of a line's first word: as the class name without the upper-casing, "MSG_" in
// front of an empty name or a leading digit.
std::string DotNetConstantName(std::string_view word);
// The C# string literal, quotes included, whose value is `text`.
std::string CSharpStringLiteral(std::string_view text);
// The text as XML attribute content.
std::string XmlAttributeText(std::string_view text);

}  // namespace vorn::packagemanager
