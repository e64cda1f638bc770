/*
 * Tests CNVObList<int>, a list of pointers to ints that the test itself owns on the stack. AddHead
 * and AddTail keep the order, and Remove and Contains work by address. GetAt looks up by index,
 * and Erase during iteration returns the next position.
 */
#include "protocol/NVObList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Values(const CNVObList<int>& list)
{
    std::vector<int> values;
    // Iteration yields each stored pointer, so Values dereferences them to compare contents.
    for (const int* item : list) {
        values.push_back(*item);
    }
    return values;
}

}  // namespace

TEST(ObList, KeepsOrderAndRemovesByAddress)
{
    int a = 1, b = 2, c = 3, d = 4;
    CNVObList<int> list;
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetHead(), nullptr);
    // On an empty list, the get and remove calls return nullptr rather than failing.
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.RemoveTail(), nullptr);

    list.AddTail(&b);
    list.AddTail(&c);
    list.AddHead(&a);
    // The same address can be stored twice, and each copy counts.
    list.AddTail(&b);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 2}));
    EXPECT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list.GetHead(), &a);
    EXPECT_EQ(list.GetTail(), &b);

    list.Remove(&b);
    EXPECT_EQ(Values(list), (std::vector<int>{1, 3, 2})) << "only the first node holding it";
    // Removing an address that is not in the list is a no-op.
    list.Remove(&d);
    EXPECT_EQ(list.GetCount(), 3);
    EXPECT_TRUE(list.Contains(&b));
    EXPECT_FALSE(list.Contains(&d));

    EXPECT_EQ(list.RemoveHead(), &a);
    EXPECT_EQ(list.RemoveTail(), &b);
    EXPECT_EQ(Values(list), (std::vector<int>{3}));
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(c, 3) << "items are not touched";
}

TEST(ObList, GetAtFindsEveryIndexFromEitherEnd)
{
    int items[5] = {10, 11, 12, 13, 14};
    CNVObList<int> list;
    for (int& item : items) {
        list.AddTail(&item);
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(list.GetAt(i), &items[i]) << i;
    }
    // Indexes outside 0..count-1, in either direction, return nullptr.
    EXPECT_EQ(list.GetAt(5), nullptr);
    EXPECT_EQ(list.GetAt(-1), nullptr);

    for (auto it = list.begin(); it != list.end();) {
        // Erase returns the position after the removed node, so the loop only steps forward itself
        // when it keeps an item. Here 10, 12 and 14 go.
        it = (**it % 2 == 0) ? list.Erase(it) : std::next(it);
    }
    EXPECT_EQ(Values(list), (std::vector<int>{11, 13}));
}
