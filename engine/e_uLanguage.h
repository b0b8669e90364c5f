#pragma once
// The language texts the engine itself formats into captions. The interface
// loads them from the language files; until then the built-in English texts
// stand. A missing index gives an empty text.
#include <string>
#include <vector>

extern std::vector<std::string> e_Drives;

// Text number index of a section, empty when there is none.
std::string LanguageText(const std::vector<std::string>& section, int index);
// printf-style formatting of a language text with one argument; a text whose
// placeholders do not fit the argument is returned unformatted.
std::string FormatLanguageText(const std::string& format, int value);
std::string FormatLanguageText(const std::string& format, const std::string& value);
