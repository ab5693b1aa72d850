// The item list chained through the items' own next pointers.
#include <gtest/gtest.h>

#include <vector>

#include "db/SyncItems.h"

namespace tarvo::sync::test {
namespace {

CSmartPtr<CSyncItem> ListItem(int64_t id) {
  CSmartPtr<CSyncItem> item = new CSyncItem;
  item->SetId(id);
  return item;
}

std::string Ids(const CSyncItemList& list) {
  std::string ids;
  for (const CSyncItem* item = list.Head().Get(); item; item = item->Next().Get()) {
    ids += (ids.empty() ? "" : ",") + std::to_string(item->GetId());
  }
  return ids;
}

TEST(SyncItemList, AppendLinksHeadToTail) {
  CSyncItemList list;
  EXPECT_EQ(list.Append(nullptr), nullptr);
  EXPECT_TRUE(list.IsEmpty());
  CSmartPtr<CSyncItem> first = ListItem(1);
  EXPECT_EQ(list.Append(first), first.Get());
  EXPECT_EQ(list.Head().Get(), first.Get());
  EXPECT_EQ(list.Tail().Get(), first.Get());
  list += ListItem(2);
  list.PushFront(ListItem(0));
  EXPECT_EQ(Ids(list), "0,1,2");
  EXPECT_EQ(first->Next()->GetId(), 2);
  EXPECT_TRUE(list.Contains(first.Get()));

  CSyncItemList shared = list;  // a copy is the same chain
  shared.Append(ListItem(3));
  EXPECT_EQ(Ids(list), "0,1,2,3");
  list.Clear();
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(first->References(), 2);  // ours and the chain's (through item 0, held by the copy)
}

TEST(SyncItemList, AppendListMovesOnlyNewItems) {
  CSyncItemList list;
  CSmartPtr<CSyncItem> one = ListItem(1);
  CSmartPtr<CSyncItem> two = ListItem(2);
  list.Append(one);
  list.Append(two);

  CSyncItemList same = list;  // the same chain: every item is present already
  EXPECT_EQ(list.AppendList(same), nullptr);
  EXPECT_TRUE(same.IsEmpty());
  EXPECT_EQ(Ids(list), "1,2");

  CSyncItemList more;
  CSmartPtr<CSyncItem> three = ListItem(3);
  more.Append(three);
  more.Append(ListItem(4));
  EXPECT_EQ(list.AppendList(more), three.Get());
  EXPECT_EQ(Ids(list), "1,2,3,4");
  EXPECT_EQ(list.Tail()->GetId(), 4);
  EXPECT_TRUE(more.IsEmpty());
}

TEST(SyncItemList, LongChainIsReleasedWithoutDeepNesting) {
  constexpr int kItems = 200000;
  CSmartPtr<CSyncItem> kept;
  {
    CSyncItemList list;
    for (int i = 0; i < kItems; ++i) list.Append(ListItem(i));
    kept = list.Head();
    CSyncItemList other;
    for (int i = 0; i < kItems; ++i) other.Append(ListItem(kItems + i));
    EXPECT_EQ(list.AppendList(other)->GetId(), kItems);
  }
  // The first item outlives the list; releasing it takes the rest of the chain with it.
  EXPECT_EQ(kept->References(), 1);
  EXPECT_EQ(kept->Next()->GetId(), 1);
  kept.Release();
}

}  // namespace
}  // namespace tarvo::sync::test
