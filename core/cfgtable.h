// Key/value tables of the configuration: rows in insertion order, keys folded to lower case
// with a trailing ':', so every lookup ignores letter case.
#pragma once

#include <shared_mutex>
#include <vector>

#include "platform/cstring.h"

struct CfgItem {
  CString key;    // folded: lower case, always ending in ':'
  CString value;  // as stored
};

// Readers on any thread may look up while one writer adds or replaces rows: the web-parameter
// merge runs while the user interface already reads the table. Lookups hand out copies.
class CfgTable {
 public:
  // Replaces the value of an existing folded key in place, else appends a row.
  void Set(const CString& foldedKey, const CString& value);
  bool Get(const CString& foldedKey, CString& value) const;
  int GetCount() const;
  std::vector<CfgItem> GetItems() const;
  // Only for tests that load several configurations in one process: rows are never removed
  // during a run.
  void ClearForTest();

 private:
  mutable std::shared_mutex m_lock;
  std::vector<CfgItem> m_items;
};

// Appends ':' when missing, then lower-cases the whole key.
CString FoldCfgKey(const CString& key);

void SetCfgValue(CfgTable& table, const CString& key, const CString& value);
// TRUE and value set when found; FALSE with value untouched for an empty or unknown key.
BOOL GetCfgValue(const CfgTable& table, const CString& key, CString& value);
