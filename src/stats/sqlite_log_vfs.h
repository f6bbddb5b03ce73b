// A file layer over SQLite's default one that writes a commit's pages to the
// write-ahead log with one system call instead of two per page.
//
// SQLite appends each page of a commit to the log as a 24-byte frame header
// and the page, each its own write. This layer gathers the appends of one
// commit in memory and writes them at once when the commit's last page
// arrives: before SQLite makes the commit visible to other connections, and
// with the write's result returned to SQLite, so a full disk fails the
// commit as it does without this layer. Every other use of the log (a read,
// a sync, a write elsewhere, its size, closing it) first writes what is
// gathered. The database file itself is passed through untouched.
#pragma once

namespace tingchao::stats {

// Registers the layer with SQLite on first use and returns its name, to be
// given to sqlite3_open_v2.
const char* logGatheringVfs();

}  // namespace tingchao::stats
