// Entries and their blocks: carving, appending, releasing, and telling of a
// directory that could not be listed. The expansion of specifications
// (files.cpp, tree_search.cpp) builds on these.

#include <algorithm>
#include <cstring>
#include <new>

#include "files/internal.h"
#include "host/console.h"
#include "host/pool.h"

namespace {

constexpr std::size_t first_block_size = 4096;
constexpr std::size_t largest_block_size = 16384;
// The storage of a block begins behind its header, at the alignment of what
// is carved from it.
constexpr std::size_t header_size = (sizeof(file_block) + carve_alignment - 1) / carve_alignment * carve_alignment;
static_assert(alignof(file_entry) <= carve_alignment);

} // namespace

// Blocks grow from small to large, so a list of a few files stays small and a
// long one costs few allocations.
void *carve(file_block *&chain, std::size_t bytes)
{
    bytes = (bytes + carve_alignment - 1) / carve_alignment * carve_alignment;
    file_block *block = chain;
    if (block == nullptr || block->size - block->used < bytes) {
        std::size_t size = block == nullptr ? first_block_size : std::min(2 * block->size, largest_block_size);
        size = std::max(size, bytes);
        auto *made = static_cast<file_block *>(host_allocate(header_size + size));
        if (made == nullptr)
            return nullptr;
        *made = {chain, size, 0};
        chain = block = made;
    }
    void *at = reinterpret_cast<unsigned char *>(block) + header_size + block->used;
    block->used += bytes;
    return at;
}

// Puts the blocks of MORE behind the newest block of CHAIN, which stays the
// one that is carved from next.
void adopt_blocks(file_block *&chain, file_block *more)
{
    if (more == nullptr)
        return;
    file_block *last = more;
    while (last->next != nullptr)
        last = last->next;
    if (chain == nullptr) {
        chain = more;
        return;
    }
    last->next = chain->next;
    chain->next = more;
}

char *joined(file_block *&chain, const char *directory, std::size_t length, const char *found,
             std::size_t found_length, const char *behind)
{
    std::size_t behind_length = std::strlen(behind);
    auto *text = static_cast<char *>(carve(chain, length + found_length + behind_length + 1));
    if (text == nullptr)
        return nullptr;
    std::memcpy(text, directory, length);
    std::memcpy(text + length, found, found_length);
    std::memcpy(text + length + found_length, behind, behind_length + 1);
    return text;
}

namespace {

// Whether NAME has a letter from A to Z.
bool has_capitals(const char *name, std::size_t length)
{
    return std::any_of(name, name + length, [](char c) { return c >= 'A' && c <= 'Z'; });
}

// DIRECTORY's LENGTH bytes and FOUND lowercased as one string, with FOUND as
// it was found behind its end, carved from CHAIN; null when the memory could
// not be had.
char *joined_lowercased(file_block *&chain, const char *directory, std::size_t length, const char *found,
                        std::size_t found_length)
{
    auto *text = static_cast<char *>(carve(chain, length + 2 * (found_length + 1)));
    if (text == nullptr)
        return nullptr;
    std::memcpy(text, directory, length);
    for (std::size_t i = 0; i < found_length; ++i) {
        char c = found[i];
        text[length + i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
    }
    text[length + found_length] = '\0';
    std::memcpy(text + length + found_length + 1, found, found_length + 1);
    return text;
}

} // namespace

// Where names are not case-sensitive, the found name is stored lowercased
// unless FNCASE says otherwise, and the file is opened under the name as it
// was found.
bool append_entry(file_list &list, file_block *&chain, const directory_part &directory, const find_t &record)
{
    const char *found = record.name;
    std::size_t found_length = std::strlen(found);
    void *memory = carve(chain, sizeof(file_entry));
    if (memory == nullptr)
        return false;
    auto *entry = new (memory) file_entry{};
    entry->lowercased = !host_preserve_fncase() && has_capitals(found, found_length);
    entry->name = entry->lowercased ? joined_lowercased(chain, directory.stored, directory.length, found, found_length)
                                    : joined(chain, directory.stored, directory.length, found, found_length);
    if (entry->name == nullptr)
        return false;
    entry->directory = directory.record;
    entry->index = record.identity.index;
    entry->follow = record.link;
    entry->next = nullptr;
    if (list.head != nullptr)
        list.tail->next = entry;
    else
        list.head = entry;
    list.tail = entry;
    ++list.count;
    return true;
}

bool named_directory(file_block *&chain, const char *stored, const char *system, std::size_t length,
                     directory_part &directory)
{
    directory = {stored, system, length, std::memcmp(stored, system, length) == 0, nullptr};
    if (directory.spelled_alike)
        return true;
    void *memory = carve(chain, sizeof(file_directory));
    char *path = joined(chain, system, length, "", 0);
    if (memory == nullptr || path == nullptr)
        return false;
    directory.record = new (memory) file_directory{path, length, host_any_directory};
    return true;
}

// It is named as the stored names spell it, without the last separator (a
// drive alone has none), so that totals short of its files do not pass
// unnoticed.
void report_listing_failure(file_list &list, const directory_part &directory, int error)
{
    if (error == 0 || host_error_is_missing(error))
        return;
    char last = directory.stored[directory.length - 1];
    bool separator_last = directory.length > 1 && (last == '/' || last == '\\');
    int length = static_cast<int>(separator_last ? directory.length - 1 : directory.length);
    host_notice("%.*s: %s\n", length, directory.stored, host_error_text(error));
    list.incomplete = true;
}

void remove_all_files(file_list &list)
{
    // The entries live in the blocks: freeing the blocks frees them all,
    // without a walk through every entry of a cold list. A list without
    // entries may still hold blocks: the records of the directories that a
    // search went through.
    list.count = 0;
    for (file_block *block = list.blocks; block != nullptr;) {
        file_block *next = block->next;
        host_release(block);
        block = next;
    }
    list.head = nullptr;
    list.tail = nullptr;
    list.blocks = nullptr;
}

