#pragma once
// Steps a code's decode pass by pass for the decoded view. It keeps the decoder at the last
// pass it ran and the pictures of recent passes, so that Next runs one pass on the picture the
// previous one left (each pass depends on nothing else: the same pixels as decoding n + 1
// passes from the grey start) and Previous is usually served from a kept picture. A step whose
// work would hold up the user-interface thread runs on a worker; PictureReady follows.

#include "BackgroundTask.h"

#include "codec/CodeFormat.h"
#include "image/GrayImage.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

// A picture kept by value (the codec's raster is neither copied nor moved).
struct CPassPicture {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint8_t> pixels;  // top-down rows, no gap
};

class CDecodeStepper : public QObject {
    Q_OBJECT
public:
    // The code must outlive the stepper. IsValid() is false when the code refuses the scale.
    CDecodeStepper(const CCode& code, double scale, QObject* parent = nullptr);
    ~CDecodeStepper() override;  // a running step is cancelled and waited for

    bool IsValid() const { return m_pDecoder != nullptr || IsBusy(); }
    // Asks for the picture of `passes` passes. True when it is ready on return; false when a
    // worker makes it (PictureReady is emitted once it is) or a step is already running.
    bool Request(int passes);
    bool IsBusy() const { return m_task.IsBusy(); }
    void Cancel();

    // The picture of Passes() passes (the last one asked for and made).
    int Passes() const { return m_nShown; }
    const CPassPicture& Picture() const;
    uint16_t Width() const { return Picture().width; }
    uint16_t Height() const { return Picture().height; }
    // How far a running step has come, 0..100.
    int Progress() const { return m_nProgress.load(); }

    // The work (passes times pixels) a step may take on the calling thread; larger steps go
    // to the worker. Tests set 0 to send every step there.
    static void SetInlineWork(uint64_t pixelPasses);
    static uint64_t InlineWork();
    // The bytes of pictures kept for going back (tests set a small budget).
    static void SetKeptBytes(size_t bytes);

signals:
    void PictureReady();

private:
    CBackgroundTask::Work StepWork(int passes, bool fresh, bool onWorker);
    void Keep(int passes, CPassPicture picture);
    static CPassPicture Copy(const CGrayImage& image);

    const CCode& m_code;
    double m_dScale;
    std::unique_ptr<CCodeDecoder> m_pDecoder;  // at m_nDecoded passes; the worker's while busy
    int m_nDecoded = 0;
    int m_nShown = 0;
    // Pictures of recent passes, within a byte budget; the one shown is always among them.
    std::map<int, CPassPicture> m_kept;
    std::atomic<int> m_nProgress{0};
    CBackgroundTask m_task;
};
