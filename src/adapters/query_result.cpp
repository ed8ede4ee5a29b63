/*
 * Builds a query's reply from its row blocks and writes it as compact JSON. make stamps the
 * elapsed time and the row count as decimal strings and takes the field names from the first block
 * that holds rows. write_json then writes those header fields and streams each block's rows
 * through the variant, so rows are never copied into another form first.
 */
#include "adapters/query_result.hpp"

#include "base/arena.hpp"
#include "base/json_text.hpp"

namespace morvik::adapters {

namespace {

std::size_t rows_of(const RowBlock& block) {
  return std::visit([](const auto& b) { return b.row_count(); }, block);
}

}  // namespace

std::int64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

std::size_t RowMaps::size() const {
  std::size_t n = 0;
  for (const auto& b : blocks) n += rows_of(b);
  return n;
}

QueryResult QueryResult::make(std::chrono::steady_clock::time_point start, RowMaps rows) {
  auto ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
  QueryResult r;
  // A negative difference is clamped, so elapsed_ms is never shorter than "0" and never carries a
  // minus sign.
  r.elapsed_ms = std::to_string(ms < 0 ? 0 : ms);
  r.num_rows = std::to_string(rows.size());
  for (const auto& b : rows.blocks) {
    // Blocks with no rows are skipped, so a leading result set with columns but no rows does not
    // name the fields; when no block has a row, fields stays empty.
    if (rows_of(b) > 0) {
      r.fields = std::visit([](const auto& block) { return block.keys(); }, b);
      break;
    }
  }
  r.rows = std::move(rows);
  return r;
}

void QueryResult::write_json(std::string& out) const {
  out.append("{\"elapsed_ms\":");
  append_json_string(out, elapsed_ms);
  out.append(",\"num_rows\":");
  append_json_string(out, num_rows);
  out.append(",\"fields\":[");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back(',');
    append_json_string(out, fields[i]);
  }
  out.append("],\"rows\":[");
  // Rows kept as JSON text are sized exactly, rows kept as cells estimated.
  std::size_t rows_bytes = 0;
  for (const auto& block : rows.blocks) {
    rows_bytes += std::visit([](const auto& b) { return b.json_size_hint(); }, block);
  }
  // Reserving the summed hint once keeps the string from growing again while rows stream in. Huge
  // pages are advised only from four huge pages of hint upward, and only over the capacity past
  // the current end.
  if (rows_bytes > 0) {
    out.reserve(out.size() + rows_bytes + 2);
    if (rows_bytes >= 4 * huge_page_bytes) advise_huge_pages(out.data() + out.size(), out.capacity() - out.size());
  }
  // One flag is passed to every block, so the rows of all result sets land in the single "rows"
  // array.
  bool first_row = true;
  for (const auto& block : rows.blocks) {
    std::visit([&](const auto& b) { b.write_json_rows(out, first_row); }, block);
  }
  out.append("]}");
}

std::string QueryResult::to_json_text() const {
  std::string out;
  write_json(out);
  return out;
}

}  // namespace morvik::adapters
