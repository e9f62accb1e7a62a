#pragma once

class QMenu;

namespace TMnemonics {

// Gives every entry of the menu that has no mnemonic yet one of its own: the first letter of
// a word that no other entry uses, else any free letter or digit of its text. Entries whose
// letters are all taken stay without one. For menus built from data (column names), whose
// texts carry no marks. GUI thread.
void assign(QMenu &menu);

} // namespace TMnemonics
