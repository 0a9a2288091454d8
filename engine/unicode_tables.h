// The Windows build's Unicode properties and single-byte code pages: tables written from ICU by
// scripts/update-unicode-tables into unicode_tables.inc. The Linux tests hold
// every code point of them equal to ICU, so both builds read text alike.
#pragma once

namespace tabulix::unicode::tables {

char32_t simpleLowerCase(char32_t cp);
char32_t simpleCaseFold(char32_t cp);
bool whiteSpace(char32_t cp);

// The character of byte 0x80 + i in a single-byte code page, for i below
// 128 (the bytes below 0x80 are ASCII in each); 0 where the byte maps to none.
enum class SingleBytePage { Windows1250, Windows1251, MacRoman };
char16_t highByte(SingleBytePage page, unsigned char byte);

}  // namespace tabulix::unicode::tables
