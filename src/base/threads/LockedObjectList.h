#pragma once

#include "base/threads/ThreadSafety.h"

#include <algorithm>
#include <mutex>
#include <vector>

// An ordered list of owned object pointers guarded by its own lock. Every
// operation takes the lock itself, so single calls are safe from any thread;
// a caller that walks the list or combines operations holds it with a
// ListLock for the whole walk, and walks items(). The lock is recursive: the
// list's operations are called while a walk holds it, and an object that ends
// during a walk takes itself out of its list. Removing an object does not
// delete it: whoever takes an object out of a registry deletes it.
template <typename T>
class LockedObjectList
{
public:
    LockedObjectList() = default;
    LockedObjectList(const LockedObjectList&) = delete;
    LockedObjectList& operator=(const LockedObjectList&) = delete;

    RecursiveMutex& mutex() const RETURN_CAPABILITY(m_mutex) { return m_mutex; }
    // The objects in order, for a walk that holds the list (ListLock) and
    // changes nothing in it; one that may remove objects walks a snapshot().
    const std::vector<T*>& items() const REQUIRES(m_mutex) { return m_items; }

    int count() const
    {
        RecursiveLock g(m_mutex);
        return static_cast<int>(m_items.size());
    }
    bool isEmpty() const { return count() == 0; }

    // Null for an index outside the list.
    T* at(int index) const
    {
        RecursiveLock g(m_mutex);
        if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
        return m_items[static_cast<size_t>(index)];
    }

    void append(T* object)
    {
        RecursiveLock g(m_mutex);
        m_items.push_back(object);
    }

    // Takes the object at index out of the list and returns it (not deleted).
    T* removeAt(int index)
    {
        RecursiveLock g(m_mutex);
        if (index < 0 || index >= static_cast<int>(m_items.size())) return nullptr;
        T* object = m_items[static_cast<size_t>(index)];
        m_items.erase(m_items.begin() + index);
        return object;
    }

    // Takes the first occurrence of object out of the list; false when absent.
    bool remove(T* object)
    {
        RecursiveLock g(m_mutex);
        auto it = std::find(m_items.begin(), m_items.end(), object);
        if (it == m_items.end()) return false;
        m_items.erase(it);
        return true;
    }

    int indexOf(const T* object) const
    {
        RecursiveLock g(m_mutex);
        auto it = std::find(m_items.begin(), m_items.end(), object);
        return it == m_items.end() ? -1 : static_cast<int>(it - m_items.begin());
    }
    bool contains(const T* object) const { return indexOf(object) >= 0; }
    // The number of objects when object is one of them, else 0: one look
    // under the lock.
    int countWith(const T* object) const
    {
        RecursiveLock g(m_mutex);
        const bool holds = std::find(m_items.begin(), m_items.end(), object) != m_items.end();
        return holds ? static_cast<int>(m_items.size()) : 0;
    }

    // Empties the list without deleting anything.
    void removeAll()
    {
        RecursiveLock g(m_mutex);
        m_items.clear();
    }

    // Deletes every object, then empties the list. Each is taken out under
    // the lock and deleted outside it: a destructor that unregisters itself
    // from other lists then never takes their locks while holding this one
    // (two lists emptied one after the other would lock in both orders).
    void deleteAll()
    {
        for (;;) {
            T* object = nullptr;
            {
                RecursiveLock g(m_mutex);
                if (m_items.empty()) return;
                object = m_items.front();
                m_items.erase(m_items.begin());
            }
            delete object;
        }
    }

    // A copy of the pointers, taken under the lock.
    std::vector<T*> snapshot() const
    {
        RecursiveLock g(m_mutex);
        return m_items;
    }

private:
    mutable RecursiveMutex m_mutex;
    std::vector<T*> m_items GUARDED_BY(m_mutex);
};

// Holds a LockedObjectList for its scope: a walk, or several operations that
// must agree. Made on the stack, where the analysis sees the lock.
template <typename T>
class SCOPED_CAPABILITY ListLock
{
public:
    explicit ListLock(const LockedObjectList<T>& list) ACQUIRE(list.mutex())
        : m_mutex(list.mutex())
    {
        m_mutex.lock();
    }
    ~ListLock() RELEASE() { m_mutex.unlock(); }
    ListLock(const ListLock&) = delete;
    ListLock& operator=(const ListLock&) = delete;

private:
    RecursiveMutex& m_mutex;
};
