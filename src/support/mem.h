// Memory blocks, fixed-width entry names and lists of 16-bit numbers.
#pragma once

#include <cstdint>

// Never returns null: exhausted memory ends the process through msg_fatal, so
// callers do not test the result. A size of 0 gives a block that can be freed.
void *mem_alloc(uint32_t size);
// Like realloc; a null block allocates. Never returns null.
void *mem_realloc(void *block, uint32_t size);
// Null is accepted and ignored.
void mem_free(void *block);
// A copy of the text in a new block; a null text is fatal ("BUG: ...").
char *mem_strdup(const char *text);
// A copy of size bytes in a new block, moved in 32768-byte pieces; a null
// source is fatal.
void *mem_dup(const void *source, uint32_t size);

// Copies at most width bytes of source into field and zero-fills the rest.
// A source of width bytes or more leaves the field without a terminating zero.
// Returns field itself, not a new block. Checks nothing.
char *name_copy_padded(char *field, const char *source, int width);
// The entry name of a path: its last component up to the first dot, upper
// case. Returns a new block of exactly width bytes, which has no terminating
// zero when the name fills it. A null path or a width below 1 is fatal.
char *name_from_path(const char *path, int width);

// A singly linked list of numbers; the newest node is first. The list owns its
// nodes.
struct NumList {
    NumList *next;
    uint16_t value;
};
int  numlist_contains(const NumList *list, uint16_t number);
void numlist_add(NumList **list, uint16_t number);
// Takes out and releases every node that holds the number.
void numlist_remove(NumList **list, uint16_t number);
// Releases every node and leaves the list empty.
void numlist_free(NumList **list);
