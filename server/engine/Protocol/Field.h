#pragma once
// Field<T>: one optional record field. Every field of every wire record travels only when it is
// present, and a present default value (Version 0) differs from an absent one.

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Quenlor {

namespace Detail {

template <typename T> struct IsVector : std::false_type {};
template <typename T, typename A> struct IsVector<std::vector<T, A>> : std::true_type {};

// Nested records are kept on the heap only while present: a Control carries some thirty Action
// fields, and holding them inline would make every list element kilobytes large.
template <typename T>
constexpr bool isBoxed = !std::is_arithmetic_v<T> && !std::is_same_v<T, std::string> && !IsVector<T>::value;

} // namespace Detail

template <typename T, bool Boxed = Detail::isBoxed<T>>
class Field {
public:
    bool has() const { return _present; }
    const T& get() const { return _value; }
    void set(T value) { _value = std::move(value); _present = true; }
    T& mutate() { _present = true; return _value; }
    void clear() { _value = T(); _present = false; }

    bool operator==(const Field& other) const
    {
        return _present == other._present && (!_present || _value == other._value);
    }
    bool operator!=(const Field& other) const { return !(*this == other); }

private:
    bool _present = false;
    T _value{};
};

// A nested record: present exactly while it has storage.
template <typename T>
class Field<T, true> {
public:
    Field() = default;
    Field(const Field& other) : _value(other._value ? std::make_unique<T>(*other._value) : nullptr) {}
    Field(Field&&) noexcept = default;
    Field& operator=(const Field& other)
    {
        if (this != &other)
            _value = other._value ? std::make_unique<T>(*other._value) : nullptr;
        return *this;
    }
    Field& operator=(Field&&) noexcept = default;

    bool has() const { return _value != nullptr; }
    const T& get() const { return _value ? *_value : empty(); }
    void set(T value)
    {
        if (_value)
            *_value = std::move(value);
        else
            _value = std::make_unique<T>(std::move(value));
    }
    T& mutate()
    {
        if (!_value)
            _value = std::make_unique<T>();
        return *_value;
    }
    void clear() { _value.reset(); }

    bool operator==(const Field& other) const
    {
        return has() == other.has() && (!has() || *_value == *other._value);
    }
    bool operator!=(const Field& other) const { return !(*this == other); }

private:
    static const T& empty()
    {
        static const T value{};
        return value;
    }

    std::unique_ptr<T> _value;
};

} // namespace Quenlor
