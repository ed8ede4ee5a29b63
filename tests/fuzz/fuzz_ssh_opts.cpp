/*
 * Fuzzes the SSH option reader on arbitrary JSON, checking the form of every refusal.
 */
#include "json/command_args.hpp"
#include "reader_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return morvik::fuzz::read_one(data, size, [](const auto& v) { return morvik::json::read_ssh_opts(v); });
}
