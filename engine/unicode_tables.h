// The Windows build's Unicode properties: tables written from ICU by
// scripts/update-unicode-tables into unicode_tables.inc. The Linux tests hold
// every code point of them equal to ICU, so both builds read text alike.
#pragma once

namespace tabulix::unicode::tables {

char32_t simpleLowerCase(char32_t cp);
char32_t simpleCaseFold(char32_t cp);
bool whiteSpace(char32_t cp);

}  // namespace tabulix::unicode::tables
