#pragma once
// The language texts the engine itself formats into captions. A text comes
// from the language the interface loaded (e_uTexts.h) when its file has it,
// else from the built-in English tables here. A missing index gives an
// empty text.
#include <initializer_list>
#include <string>
#include <vector>

#include <cstdint>

extern std::vector<std::string> e_Drives;
extern std::vector<std::string> e_Raid;
extern std::vector<std::string> e_General;
extern std::vector<std::string> e_Files;
extern std::vector<std::string> e_Message;
extern std::vector<std::string> s_Properties;

// Text number index of a section, empty when there is none.
std::string LanguageText(const std::vector<std::string>& section, int index);
// printf-style formatting of a language text with one argument; a text whose
// placeholders do not fit the argument is returned unformatted.
std::string FormatLanguageText(const std::string& format, int value);
std::string FormatLanguageText(const std::string& format, const std::string& value);
// The same for a text with a %s followed by a %d.
std::string FormatLanguageText(const std::string& format, const std::string& text, int value);
// The thousands separator of the current locale (a comma when the locale
// names none): the one every number text of the program groups with.
std::string ThousandsSeparator();
// A whole number with that separator.
std::string FormatThousands(int64_t value);
// Fills the "%s" and "%d" of a language text with the arguments in order
// ("%%" is a percent sign). Missing arguments give empty text and extra ones
// are ignored, so a translated text can never read past what it was given.
std::string FormatText(const std::string& format, std::initializer_list<std::string> args);
