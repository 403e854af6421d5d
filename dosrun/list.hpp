// A growable array of plain values on malloc, for dosrun's front ends:
// dosrun links no C++ runtime, so no std::vector and no operator new.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include <unistd.h>

namespace nybble::dosrun {

// Out of memory: nothing sensible is left to do.
[[noreturn]] inline void out_of_memory()
{
    static const char line[] = "dosrun: out of memory\n";
    [[maybe_unused]] const ssize_t n = write(2, line, sizeof line - 1);
    _exit(125);
}

inline void* allocate(std::size_t n)
{
    void* p = std::calloc(1, n ? n : 1);
    if (!p)
        out_of_memory();
    return p;
}

template<class T> class List {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    List() = default;
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    ~List() { std::free(items_); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T* begin() { return items_; }
    T* end() { return items_ + size_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + size_; }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    T& back() { return items_[size_ - 1]; }
    const T& back() const { return items_[size_ - 1]; }
    std::span<const T> view() const { return {items_, size_}; }

    void push_back(const T& v)
    {
        if (size_ == room_) {
            const std::size_t room = room_ ? 2 * room_ : 16;
            T* grown = static_cast<T*>(std::realloc(static_cast<void*>(items_), room * sizeof(T)));
            if (!grown)
                out_of_memory();
            items_ = grown;
            room_ = room;
        }
        std::memcpy(static_cast<void*>(items_ + size_), &v, sizeof v);
        ++size_;
    }
    void pop_back() { --size_; }
    void erase(std::size_t i)
    {
        std::memmove(static_cast<void*>(items_ + i), items_ + i + 1, (size_ - i - 1) * sizeof(T));
        --size_;
    }
    // The first n go.
    void erase_front(std::size_t n)
    {
        std::memmove(static_cast<void*>(items_), items_ + n, (size_ - n) * sizeof(T));
        size_ -= n;
    }
    void clear() { size_ = 0; }

private:
    T* items_ = nullptr;
    std::size_t size_ = 0, room_ = 0;
};

} // namespace nybble::dosrun
