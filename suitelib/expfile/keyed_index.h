// Keyed index over a direct-access experiment file.
//
// The first read or write of a unit reads the 12-character key of every record
// into memory and sorts it; from then on reads, writes and deletes of that unit
// go through the index: exact reads, prefix reads (the first record in key
// order whose key begins with a text), next-record reads in key order,
// replacement or appending of a record, and deletion by a tombstone key.
//
// Positions in the key order (IORD) and entry numbers are counted from 1, as
// record numbers are.  A deleted key keeps its place in the order as the
// tombstone "~~~~~~~~~~~~" until the file is indexed again.  Lookups search the
// live keys by bisection; the tables grow with the file (no record cap).
//
// Indexing reads the whole file, and the index keeps the records it read:
// reads are served from them, and the index's own writes and deletes keep
// them as the file holds them (a record written is one write of that record).
// The records are read anew whenever the unit is indexed anew.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace torv {

inline constexpr int ISAM_SLOTS = 3;          // indexed units at once
inline constexpr int ISAM_KEYLEN = 12;        // characters of a key
inline constexpr std::string_view ISAM_TOMBSTONE = "~~~~~~~~~~~~";
// The most records an indexed file may hold when it is indexed, far above
// what any experiment reaches: a larger file (a device, or a file grown by
// mistake) is refused before it is read, so that the whole-file read stays
// bounded and every record number fits the seven columns of a message.
inline constexpr long long ISAM_MAX_RECORDS = 1000000;

// The index tables.  Slot s (1 to 3) lives at array index s-1; within a slot,
// entry i (record i of the file) at vector index i-1 (of KEYS: the 12
// characters from (i-1)*12 on) and position p of the key order at vector
// index p-1.
struct ISAMTB {
  std::string KEYS[ISAM_SLOTS];               // keys of the entries, 12 characters each
  int ISUNIT[ISAM_SLOTS] = {0, 0, 0};         // unit of slot s; 0 = free
  std::vector<int> IREC[ISAM_SLOTS];          // record number of entry i (= i)
  std::vector<int> IORD[ISAM_SLOTS];          // entry numbers in key order, positions 1..NREC
  int NREC[ISAM_SLOTS] = {0, 0, 0};           // positions of IORD that reads scan
  int POS[ISAM_SLOTS] = {0, 0, 0};            // position of the last record found or passed
  int NFILE[ISAM_SLOTS] = {0, 0, 0};          // records in the file, tombstones included

  // Search aids kept beside the order: the k-th live entry of LIVE stands at
  // position k plus the number of TPOS positions before it.
  std::vector<int> LIVE[ISAM_SLOTS];  // entries that are not tombstones, in position order
  std::vector<int> TPOS[ISAM_SLOTS];  // positions 1..NREC that hold tombstones, ascending
  bool ORDERED[ISAM_SLOTS] = {true, true, true};  // LIVE keys ascend (bisection allowed)

  // The records of the file as it holds them: entry i's RECL bytes at offset
  // (i - 1) * RECL of RECS.  With HELD, writes and deletes change RECS only,
  // until ISFLUSH writes the whole file.
  std::string RECS[ISAM_SLOTS];
  int RECL[ISAM_SLOTS] = {0, 0, 0};
  bool HELD[ISAM_SLOTS] = {false, false, false};
};
extern ISAMTB isamtb;

// Builds the index of the open unit IUNIT in the first free slot; with no
// free slot the run stops with "Halt in STARTISAM", and so does a file of
// more than ISAM_MAX_RECORDS records.  A read that fails ends the run with
// the input/output diagnostic: only a last record cut short by the end of
// the file is reported as damaged and left out.
void STARTISAM(int IUNIT);

// Indexes the open unit IUNIT, as STARTISAM would if its file held RECS
// (whole records of the unit's length), without reading the file: for a file
// made whole in memory, whose records the unit's writes change in memory
// (ISHOLD) until ISFLUSH writes all of them.
void ISLOAD(int IUNIT, std::string RECS);

// Calls VISIT with each live record of IUNIT (indexed first when it is not),
// in key order, as the file holds it, and leaves the read position at the
// end: as next-record reads from the start of the key order to its end do.
void ISWALK(int IUNIT, const std::function<void(std::string_view record)>& VISIT);

// Appends to RECS the record that ISWRIT writes for KEY and TEXT in a record
// of RECL bytes.
void append_record(std::string& RECS, std::string_view KEY, std::string_view TEXT, int RECL);

// True when IUNIT is the unit of one of the slots.
bool ISINDX(int IUNIT);

// Frees the slot of IUNIT and its tables (the unit itself stays open); the
// next read or write indexes the file anew.
void ISFREE(int IUNIT);

// Reads by KEY (its length L is the key length): 12 blanks read the next record
// in key order and return its key in KEY; 12 characters read exactly; fewer
// read the first record whose key begins with them, TEXT then beginning with
// the rest of that key.  Returns 0 when found, 1 when not (TEXT blank).
int ISREAD(int IUNIT, std::string& KEY, std::string& TEXT);

// Rewrites the record of KEY (12 characters) or appends a new one; the record
// is KEY and TEXT cut or padded to 80 characters, then CR LF.
void ISWRIT(int IUNIT, std::string_view KEY, std::string_view TEXT);

// Turns the record of KEY into a tombstone; a missing key is ignored.
void ISDEL(int IUNIT, std::string_view KEY);

// Shell sort of an index: IORD(1..N) receives 1..N ordered so that the keys
// KEYS(IORD(i)) ascend; equal keys are never swapped.  KEYS[i-1] is key i.
void SORTKY(const std::vector<std::string>& KEYS, std::vector<int>& IORD, int N);

// Keeps the writes and deletes of IUNIT (indexed first when it is not) in
// memory from now on, for a file that is written whole: a copy made in one
// go.  ISFLUSH then writes every record of the file, from the first, in one
// sequential stream (an error of it ends the run as that of a record write
// does), and later writes go to the file again.
void ISHOLD(int IUNIT);
void ISFLUSH(int IUNIT);

// Sets the next-record read of IUNIT's index before its first record, so that
// a whole file can be walked in key order (used by the compacting copy).
void ISREWIND(int IUNIT);

}  // namespace torv
