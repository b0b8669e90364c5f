#include "engine/e_uTexts.h"

#include <exception>

namespace {
TTextSource g_textSource;
}

void SetTextSource(TTextSource source) { g_textSource = std::move(source); }

std::string GetText(const std::string& section, int index) {
  if (!g_textSource) return {};
  try {
    return g_textSource(section, index);
  } catch (const std::exception&) {
    return {};
  }
}
