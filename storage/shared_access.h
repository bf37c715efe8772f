// Whole-word access to fields of the process-wide records that one thread
// writes while another reads (the records stay plain, stored byte for byte).
#pragma once
#include <atomic>

template <class T>
inline T load(T& field) {
    return std::atomic_ref<T>(field).load();
}
template <class T, class V>
inline void store(T& field, V value) {
    std::atomic_ref<T>(field).store(T(value));
}
