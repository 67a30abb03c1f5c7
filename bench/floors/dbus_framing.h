/* The fixed start of every D-Bus message, which is all a receiver needs to
 * find where a message ends: byte order ('l'), type, flags, version 1, body
 * length, serial and the length of the header fields, which are padded to
 * 8 bytes before the body. The floors and their clients delimit messages by
 * it, as D-Bus does. */
#ifndef BENCH_FLOORS_DBUS_FRAMING_H
#define BENCH_FLOORS_DBUS_FRAMING_H

#include <stddef.h>
#include <stdint.h>

enum { kDbusFixedHeaderSize = 16, kDbusMethodCall = 1, kDbusMethodReturn = 2 };

static inline uint32_t dbusReadUint32(const unsigned char* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

static inline void dbusWriteUint32(unsigned char* bytes, uint32_t value) {
  for (int index = 0; index < 4; ++index) bytes[index] = (unsigned char)(value >> (8 * index));
}

static inline size_t dbusBodyOffset(uint32_t fieldsSize) {
  return (kDbusFixedHeaderSize + (size_t)fieldsSize + 7) / 8 * 8;
}

/* The whole length of the message that starts with `header`. */
static inline size_t dbusMessageSize(const unsigned char* header) {
  return dbusBodyOffset(dbusReadUint32(header + 12)) + dbusReadUint32(header + 4);
}

/* The fixed header of a message of `type` with header fields of
 * `fieldsSize` bytes and a body of `bodySize` bytes. */
static inline void dbusWriteFixedHeader(unsigned char* header, unsigned char type, uint32_t fieldsSize,
                                        uint32_t bodySize, uint32_t serial) {
  header[0] = 'l';
  header[1] = type;
  header[2] = 0;
  header[3] = 1;
  dbusWriteUint32(header + 4, bodySize);
  dbusWriteUint32(header + 8, serial);
  dbusWriteUint32(header + 12, fieldsSize);
}

#endif
