/*
 * Allocates, copies and frees memory blocks, and builds fixed-width names and number lists on
 * them. New blocks come from mem_alloc or mem_realloc, so mem_free can release each of them.
 * Failures go through msg_fatal, which does not return, so the code after a check can use the
 * pointer without another test.
 */
#include "support/mem.h"

#include "support/ascii.h"
#include "support/msg.h"
#include "support/path.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t PIECE = 32768;

} // namespace

void *mem_alloc(uint32_t size)
{
    // malloc(0) may give null on some platforms; one byte keeps "a size of 0
    // gives a valid block" true everywhere.
    void *block = std::malloc(size > 0 ? size : 1);
    if (!block)
        msg_fatal("out of memory (cannot allocate %lu far bytes)",
                  static_cast<unsigned long>(size));
    return block;
}

void *mem_realloc(void *block, uint32_t size)
{
    // For a size of 0 realloc may free the block and give null, which the check below would take
    // for exhausted memory; one byte avoids that.
    void *moved = std::realloc(block, size > 0 ? size : 1);
    if (!moved)
        msg_fatal("out of memory (cannot reallocate %lu far bytes)",
                  static_cast<unsigned long>(size));
    return moved;
}

void mem_free(void *block)
{
    std::free(block);
}

char *mem_strdup(const char *text)
{
    if (!text)
        msg_fatal("BUG: cannot duplicate NULL pointer");
    const size_t length = std::strlen(text);
    char        *copy = static_cast<char *>(mem_alloc(static_cast<uint32_t>(length + 1)));
    std::memcpy(copy, text, length + 1);
    return copy;
}

void *mem_dup(const void *source, uint32_t size)
{
    if (!source)
        msg_fatal("BUG: cannot duplicate NULL pointer");
    void          *copy = mem_alloc(size);
    const uint8_t *from = static_cast<const uint8_t *>(source);
    uint8_t       *to = static_cast<uint8_t *>(copy);
    while (size > PIECE) {
        std::memcpy(to, from, PIECE);
        from += PIECE;
        to += PIECE;
        size -= PIECE;
    }
    // A size of 0 copies nothing, but the caller still gets a block to free.
    if (size > 0)
        std::memcpy(to, from, size);
    return copy;
}

char *name_copy_padded(char *field, const char *source, int width)
{
    int i = 0;
    for (; i < width && source[i] != '\0'; ++i)
        field[i] = source[i];
    for (; i < width; ++i)
        field[i] = '\0';
    return field;
}

char *name_from_path(const char *path, int width)
{
    if (!path)
        msg_fatal("BUG: cannot convert a NULL string to an entry name");
    if (width <= 0)
        msg_fatal("BUG: entry size must be greater than 0 (%d)", width);
    const char *base = path_base_name(path);
    char       *name = static_cast<char *>(mem_alloc(static_cast<uint32_t>(width)));
    int         i = 0;
    // With width 8, "maps/e1m1.bsp" gives E1M1 and four zeros; a last component that starts with a
    // dot gives eight zeros.
    for (; i < width && base[i] != '\0' && base[i] != '.'; ++i)
        name[i] = ascii_upper(base[i]);
    for (; i < width; ++i)
        name[i] = '\0';
    return name;
}

int numlist_contains(const NumList *list, uint16_t number)
{
    for (; list; list = list->next) {
        if (list->value == number)
            return 1;
    }
    return 0;
}

void numlist_add(NumList **list, uint16_t number)
{
    NumList *node = static_cast<NumList *>(mem_alloc(sizeof(NumList)));
    node->value = number;
    node->next = *list;
    *list = node;
}

void numlist_remove(NumList **list, uint16_t number)
{
    // The link is the pointer that leads to the current node, first the head, later a next field,
    // so the first node needs no case of its own. After a removal it stays put, as it now leads to
    // the following node: taking 5 out of 5, 5, 7 rewrites the head twice.
    NumList **link = list;
    while (*link) {
        NumList *node = *link;
        if (node->value == number) {
            *link = node->next;
            mem_free(node);
        } else {
            link = &node->next;
        }
    }
}

void numlist_free(NumList **list)
{
    NumList *node = *list;
    while (node) {
        // Read before the node is released, as its fields are gone afterwards.
        NumList *next = node->next;
        mem_free(node);
        node = next;
    }
    *list = nullptr;
}
