#pragma once

#include <QSlider>

#include <functional>

namespace orvanta {

// A slider over signal strengths from `lowest` to `highest` dBm in steps of `step`, that shows the
// stored value only: letting go of the knob, a key press or a screen reader's new value asks for
// that value and puts the knob back on the stored one; the next snapshot shows what the model
// made of it. A threshold the model holds back at the other one therefore stays drawn where it
// is held, not where it was dropped. Screen readers read and set the value in dBm ("-60 dBm"),
// not the knob's position. GUI thread only.
class QtThresholdSlider final : public QSlider {
    Q_OBJECT

public:
    QtThresholdSlider(int lowest, int highest, int step, int stored, std::function<void(int)> chosen,
                      QWidget* parent = nullptr);

    int lowest() const { return lowest_; }
    int highest() const { return highest_; }
    int step() const { return step_; }
    // The stored value in dBm, which the knob shows.
    int stored() const { return stored_; }
    // "-60 dBm", kept left to right inside text of either direction.
    static QString valueText(int dBm);
    // Asks for `dBm`, rounded to the nearest step within the range.
    void choose(double dBm);

private:
    int positionOf(int dBm) const;

    int lowest_;
    int highest_;
    int step_;
    int stored_;
    std::function<void(int)> chosen_;
};

}  // namespace orvanta
