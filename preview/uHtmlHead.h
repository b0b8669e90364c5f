#pragma once
// A small scanner of an HTML page's head: its title and the attributes of
// its meta elements, for the details of the HTML preview. Plain C++ without
// Qt; the page is found data, so the scan is bounded and never recurses.
#include <string>
#include <utility>
#include <vector>

struct THtmlElement {
  std::string Tag;  // lower case
  std::vector<std::pair<std::string, std::string>> Attributes;  // names lower case
};

struct THtmlHead {
  std::string Title;
  std::vector<THtmlElement> Elements;  // the head's elements in order
};

// Scans up to the body (or the end); entities of attribute values and the
// title are decoded, the title's blanks collapsed.
THtmlHead ScanHtmlHead(const std::string& AHtml);
// The value of a meta key: the first meta element whose name attribute
// equals the key (without regard to case) gives its content; one with a
// non-empty attribute named like the key gives that attribute. Empty when
// none does.
std::string HtmlMetaValue(const THtmlHead& AHead, const std::string& AKey);
