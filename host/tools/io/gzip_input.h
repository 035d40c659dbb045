// gzip-compressed input (an .xpm.gz, as icon themes ship them), inflated
// into memory through zlib, so that the module reads the text through the
// tool's memory hooks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Whether the bytes begin as gzip data does (1f 8b, deflate).
bool LooksLikeGzip(const uint8_t* head, size_t size);

// Inflates every gzip member of `compressed` into `text`, at most `limit`
// bytes of it; false with the reason (damaged data, a cut file, more than
// the limit, no memory).
bool Gunzip(const std::vector<uint8_t>& compressed, uint64_t limit, std::vector<uint8_t>* text,
            std::string* error);
