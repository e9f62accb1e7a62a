#pragma once

// The program's English translation, installed while the object lives, as start-up installs
// it: texts with plurals read as the program shows them.

#include "foundation/globalconst.h"
#include "foundation/util/programresources.h"

#include <QCoreApplication>
#include <QTranslator>

class TEnglishTranslation {
public:
    TEnglishTranslation() {
        ProgramResources::init();
        fLoaded = fTranslator.load(GlobalConst::TranslationResPath) &&
                  QCoreApplication::installTranslator(&fTranslator);
    }
    ~TEnglishTranslation() { QCoreApplication::removeTranslator(&fTranslator); }
    TEnglishTranslation(const TEnglishTranslation &) = delete;
    TEnglishTranslation &operator=(const TEnglishTranslation &) = delete;

    bool loaded() const { return fLoaded; }

private:
    QTranslator fTranslator;
    bool fLoaded = false;
};
