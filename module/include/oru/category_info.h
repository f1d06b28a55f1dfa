// The record a category view fills: the category's name in the view's language.
#pragma once

#include <oru/basic_string.h>

#include <cstddef>
#include <cstdint>

struct CategoryInfo {
    std::uint32_t reserved = 0;
    oru::string16_t name;
};

static_assert(offsetof(CategoryInfo, name) == (sizeof(void*) == 4 ? 4 : 8), "the record crosses the boundary");
