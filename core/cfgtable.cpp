/*
 * Stores configuration rows in a vector under a shared mutex: writes take it exclusively, lookups
 * share it, and every lookup is a linear scan on the folded key.
 */
#include "core/cfgtable.h"

#include <mutex>

void CfgTable::Set(const CString& foldedKey, const CString& value) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  // Replacing in place keeps a key's first position and leaves no duplicates.
  for (CfgItem& item : m_items) {
    if (item.key == foldedKey) {
      item.value = value;
      return;
    }
  }
  m_items.push_back(CfgItem{foldedKey, value});
}

bool CfgTable::Get(const CString& foldedKey, CString& value) const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  for (const CfgItem& item : m_items) {
    if (item.key == foldedKey) {
      value = item.value;
      return true;
    }
  }
  return false;
}

int CfgTable::GetCount() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  return int(m_items.size());
}

std::vector<CfgItem> CfgTable::GetItems() const {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  // A copy, taken under the lock.
  return m_items;
}

void CfgTable::ClearForTest() {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_items.clear();
}

CString FoldCfgKey(const CString& key) {
  CString folded = key;
  // 'Help' and 'HELP:' both fold to 'help:'; an empty key becomes ':'.
  if (folded.IsEmpty() || folded[folded.GetLength() - 1] != u':') folded += u':';
  for (char16_t& ch : folded.Str()) ch = FoldLower(ch);
  return folded;
}

void SetCfgValue(CfgTable& table, const CString& key, const CString& value) {
  table.Set(FoldCfgKey(key), value);
}

BOOL GetCfgValue(const CfgTable& table, const CString& key, CString& value) {
  // An empty key is refused before folding.
  if (key.IsEmpty()) return FALSE;
  return table.Get(FoldCfgKey(key), value) ? TRUE : FALSE;
}
