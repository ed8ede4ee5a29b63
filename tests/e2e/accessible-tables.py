"""Prints, as JSON, every table that assistive tools see in the applications on the session's accessibility bus:
its row and column counts, the text of each column's header, its object attributes, and for the rows given as
arguments (indexes in the accessibility tree's own terms, -1 for the last) each cell's text with the texts of the
header cells that the tree names as that cell's column headers.

    python3 accessible-tables.py 1 2 -1

Run by workspace.test.mjs with the Debian packages python3-gi and gir1.2-atspi-2.0 (scripts/deps/a11y.txt).
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def text_of(accessible):
    if accessible is None:
        return None
    try:
        return Atspi.Text.get_text(accessible, 0, -1)
    except Exception:
        return accessible.get_name()


def tables_in(accessible, found, depth=0):
    # The page's tree is deep but not this deep; the bound only keeps a broken tree from running away.
    if accessible is None or depth > 200:
        return found
    if accessible.get_role() == Atspi.Role.TABLE:
        found.append(accessible)
        return found
    for index in range(accessible.get_child_count()):
        tables_in(accessible.get_child_at_index(index), found, depth + 1)
    return found


def describe(table, wanted):
    rows = Atspi.Table.get_n_rows(table)
    columns = Atspi.Table.get_n_columns(table)
    cells = {}
    for row in wanted:
        at = rows + row if row < 0 else row
        if not 0 <= at < rows:
            continue
        line = []
        for column in range(columns):
            cell = Atspi.Table.get_accessible_at(table, at, column)
            headers = Atspi.TableCell.get_column_header_cells(cell) if cell is not None else []
            line.append({"text": text_of(cell), "headers": [text_of(header) for header in headers]})
        cells[str(row)] = line
    return {
        "rows": rows,
        "columns": columns,
        "headers": [text_of(Atspi.Table.get_column_header(table, column)) for column in range(columns)],
        "attributes": dict(table.get_attributes() or {}),
        "cells": cells,
    }


def main():
    wanted = [int(argument) for argument in sys.argv[1:]]
    desktop = Atspi.get_desktop(0)
    tables = []
    for index in range(desktop.get_child_count()):
        for table in tables_in(desktop.get_child_at_index(index), []):
            tables.append(describe(table, wanted))
    print(json.dumps(tables))


if __name__ == "__main__":
    main()
