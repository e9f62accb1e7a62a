#pragma once
// What the user is told about a book that did not load as its file has it (see
// TConnectionManager::bookLoadProblem): the main window's report at start-up, the book
// manager's after a reload, and the tool tip of the book's root in the groups tree.

#include "connections/manager/connectionmanager.h"

#include <QCoreApplication>
#include <QString>

class TAddressBook;

class TBookLoadTexts {
    Q_DECLARE_TR_FUNCTIONS(TBookLoadTexts)
public:
    // Why, naming the file and, for a book set aside, where its copy lies: "the file ... holds
    // no address book", without a full stop.
    static QString why(const TConnectionManager::TBookLoadProblem &aProblem);
    // One paragraph for a report: which book, which file, why, and what became of the book.
    static QString report(const TAddressBook &aBook, const TConnectionManager::TBookLoadProblem &aProblem);
    // The reports of several books in one text (a lead-in when there is more than one).
    static QString reports(const QStringList &aParagraphs);
    // The tool tip of a book that stays unloaded (rich text, so that it wraps).
    static QString unloadedToolTip(const TConnectionManager::TBookLoadProblem &aProblem);
};
