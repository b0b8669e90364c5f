#pragma once
// Windows metafiles (WMF and EMF) drawn into a picture at their own width and
// height (held to the picture limits). A kind whose library was missing at
// build draws nothing.
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

// True when a picture came out. AExt is the lower-case key: "wmf" or "emf";
// the content decides between the two when it says otherwise.
bool MetafileToImage(const std::vector<uint8_t>& ABytes, const std::string& AExt, QImage& AOut);
