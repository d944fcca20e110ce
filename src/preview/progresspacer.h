#ifndef PROGRESSPACER_H
#define PROGRESSPACER_H

#include <QElapsedTimer>

// Paces a long operation's progress dialog: the label is updated and pending events run
// at the first step, at the last, and in between at most every few hundredths of a
// second. Redrawing the dialog for each of thousands of quick steps would cost more than
// the steps themselves, and nobody can read labels that change faster. The operation
// still looks for a cancel at every step.
class ProgressPacer
{
public:
    // Whether this step should show its progress and let events run.
    bool due(bool lastStep = false);

private:
    static constexpr qint64 intervalMs = 40;

    QElapsedTimer sinceShown;
};

#endif
