#pragma once
// The language texts as the engine reads them. The engine links no interface
// toolkit, so the interface installs the source of texts once its language is
// loaded; until then (and in tests that install nothing) every text is empty.
#include <functional>
#include <string>

// A text by its section of the language files and its index there, UTF-8.
using TTextSource = std::function<std::string(const std::string& section, int index)>;

void SetTextSource(TTextSource source);
// The text, or an empty one when no source is installed or it has none.
std::string GetText(const std::string& section, int index);
