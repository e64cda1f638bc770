// CNVObList: a list of pointers in insertion order, used for registered
// sinks, pending records, update steps and brick records.
//
// The list never owns its items: whoever puts an owned object in deletes it
// (usually by walking the list before RemoveAll). Items are compared by
// address; the same pointer may be in the list more than once.
#pragma once

#include <algorithm>
#include <list>

template <class T>
class CNVObList {
public:
    using iterator = typename std::list<T*>::iterator;
    using const_iterator = typename std::list<T*>::const_iterator;

    bool IsEmpty() const { return m_items.empty(); }
    int GetCount() const { return static_cast<int>(m_items.size()); }
    T* GetHead() const { return m_items.empty() ? nullptr : m_items.front(); }
    T* GetTail() const { return m_items.empty() ? nullptr : m_items.back(); }

    void AddHead(T* item) { m_items.push_front(item); }
    void AddTail(T* item) { m_items.push_back(item); }

    bool Contains(const T* item) const
    {
        return std::find(m_items.begin(), m_items.end(), item) != m_items.end();
    }

    // Removes the first node holding item, if any.
    void Remove(const T* item)
    {
        const auto found = std::find(m_items.begin(), m_items.end(), item);
        if (found != m_items.end()) {
            m_items.erase(found);
        }
    }

    T* RemoveHead()
    {
        if (m_items.empty()) {
            return nullptr;
        }
        T* item = m_items.front();
        m_items.pop_front();
        return item;
    }

    T* RemoveTail()
    {
        if (m_items.empty()) {
            return nullptr;
        }
        T* item = m_items.back();
        m_items.pop_back();
        return item;
    }

    void RemoveAll() { m_items.clear(); }

    // The item at a zero-based index, or none when the index is outside the
    // list. Walks from the nearer end.
    T* GetAt(int index) const
    {
        const int count = GetCount();
        if (index < 0 || index >= count) {
            return nullptr;
        }
        if (index < count / 2) {
            return *std::next(m_items.begin(), index);
        }
        return *std::prev(m_items.end(), count - index);
    }

    // Removes the node at it and returns the next position, so a walk can
    // drop items as it goes.
    iterator Erase(iterator it) { return m_items.erase(it); }

    iterator begin() { return m_items.begin(); }
    iterator end() { return m_items.end(); }
    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }

private:
    std::list<T*> m_items;
};
