/*
 * Keeps a tree of nodes in memory behind the tree-view interface, so code written against that
 * interface can run without a window. An item handle is the raw address of a node; where a parent
 * is asked for, null means the top level. A node is owned by its parent's vector of unique_ptr, so
 * its handle stays valid while siblings are added, sorted or moved, and ends when the node is
 * deleted. Methods that need an item's siblings reach them through its parent link. The fields are
 * public, so a test can set the selection and read the update counts directly.
 */
#pragma once
// A folder tree held in memory for the folder-model tests: it does what the
// interface's tree control does for the model, and counts its updates.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/e_uFolders.h"

namespace testkit {

class TMemoryTree : public TFolderTreeView {
 public:
  struct Node {
    std::string text;
    int32_t tag = 0, image = -1;
    bool bold = false, collapsed = false;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
  };

  static Node* N(TTreeItemHandle h) { return static_cast<Node*>(h); }
  // A top-level node has a null parent, so Kids(N(item)->parent) gives the sibling list at any
  // depth without a special case.
  std::vector<std::unique_ptr<Node>>& Kids(TTreeItemHandle p) { return p ? N(p)->children : top; }
  const std::vector<std::unique_ptr<Node>>& Kids(TTreeItemHandle p) const { return p ? N(p)->children : top; }

  TTreeItemHandle AddItem(TTreeItemHandle parent, const std::string& text) override {
    auto n = std::make_unique<Node>();
    n->text = text;
    n->parent = N(parent);
    Kids(parent).push_back(std::move(n));
    return Kids(parent).back().get();
  }
  int32_t ChildCount(TTreeItemHandle parent) const override { return static_cast<int32_t>(Kids(parent).size()); }
  TTreeItemHandle ChildByIndex(TTreeItemHandle parent, int32_t i) const override {
    const auto& k = Kids(parent);
    return i >= 0 && static_cast<size_t>(i) < k.size() ? k[static_cast<size_t>(i)].get() : nullptr;
  }
  TTreeItemHandle Selected() const override { return selected; }
  // updates is the nesting depth and drops again in EndUpdate; beganUpdates is not lowered, so a
  // test can see afterwards that an update was opened.
  void BeginUpdate() override { ++updates; ++beganUpdates; }
  void EndUpdate() override { --updates; }
  bool IsUpdating() const override { return updates > 0; }
  void AlphaSort(TTreeItemHandle item) override {
    auto& k = Kids(item);
    // Sorts one level only, by byte value, so "B" comes before "a"; items with equal texts keep
    // their order.
    std::stable_sort(k.begin(), k.end(), [](const auto& a, const auto& b) { return a->text < b->text; });
  }
  void Delete(TTreeItemHandle item) override {
    auto& k = Kids(N(item)->parent);
    if (selected == item) selected = nullptr;
    // Erasing the owning pointer destroys the node together with its whole subtree.
    k.erase(std::find_if(k.begin(), k.end(), [&](const auto& p) { return p.get() == item; }));
  }
  void DeleteChildren(TTreeItemHandle item) override { N(item)->children.clear(); }
  TTreeItemHandle ParentItem(TTreeItemHandle item) const override { return N(item)->parent; }
  TTreeItemHandle NextSibling(TTreeItemHandle item) const override {
    const auto& k = Kids(N(item)->parent);
    const int32_t i = Index(item);
    return static_cast<size_t>(i + 1) < k.size() ? k[static_cast<size_t>(i + 1)].get() : nullptr;
  }
  int32_t Tag(TTreeItemHandle item) const override { return N(item)->tag; }
  void SetTag(TTreeItemHandle item, int32_t tag) override { N(item)->tag = tag; }
  std::string Text(TTreeItemHandle item) const override { return N(item)->text; }
  void SetText(TTreeItemHandle item, const std::string& t) override { N(item)->text = t; }
  int32_t ImageIndex(TTreeItemHandle item) const override { return N(item)->image; }
  void SetImageIndex(TTreeItemHandle item, int32_t i) override { N(item)->image = i; }
  int32_t Index(TTreeItemHandle item) const override {
    const auto& k = Kids(N(item)->parent);
    for (size_t i = 0; i < k.size(); ++i)
      if (k[i].get() == item) return static_cast<int32_t>(i);
    return -1;
  }
  void SetIndex(TTreeItemHandle item, int32_t index) override {
    auto& k = Kids(N(item)->parent);
    const int32_t at = Index(item);
    auto owned = std::move(k[static_cast<size_t>(at)]);
    k.erase(k.begin() + at);
    // The item is already out of the list, so index counts among the remaining siblings and may
    // equal their number. With A, B, C, moving A to 2 leaves B, C and appends A; 9 would be
    // clamped to the same place.
    index = std::clamp<int32_t>(index, 0, static_cast<int32_t>(k.size()));
    k.insert(k.begin() + index, std::move(owned));
  }
  void Collapse(TTreeItemHandle item) override { N(item)->collapsed = true; }
  void SetBold(TTreeItemHandle item, bool bold) override { N(item)->bold = bold; }

  // The texts of an item's children (null: the top level), in order.
  std::vector<std::string> Texts(TTreeItemHandle parent) const {
    std::vector<std::string> t;
    for (const auto& k : Kids(parent)) t.push_back(k->text);
    return t;
  }
  std::vector<int32_t> Tags(TTreeItemHandle parent) const {
    std::vector<int32_t> t;
    for (const auto& k : Kids(parent)) t.push_back(k->tag);
    return t;
  }

  std::vector<std::unique_ptr<Node>> top;
  TTreeItemHandle selected = nullptr;
  int updates = 0, beganUpdates = 0;
};

}  // namespace testkit
