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
#include <functional>
#include <map>
#include <memory>
#include <vector>

// A picture kept by value (the codec's raster is neither copied nor moved): grey, or the
// R, G, B bytes of a colour code's picture.
struct CPassPicture {
    uint16_t width = 0;
    uint16_t height = 0;
    int channels = 1;
    std::vector<uint8_t> pixels;  // top-down rows, no gap
};

class CDecodeStepper : public QObject {
    Q_OBJECT
public:
    // Makes what shows a picture (the view's raster and display copy) from each picture the
    // stepper hands out: on the worker for a step made there, else on the calling thread.
    using Publish = std::function<void(const CPassPicture& picture)>;

    // The code must outlive the stepper. Nothing is decoded before the first Request.
    CDecodeStepper(const CCode& code, double scale, Publish publish, QObject* parent = nullptr);
    ~CDecodeStepper() override;  // a running step is cancelled and waited for

    // Whether the code offers a decode at this scale.
    bool IsValid() const { return m_bValid; }
    // Asks for the picture of `passes` passes (0: the grey start). True when it has been
    // published on return; false when a worker makes it (PictureReady is emitted once it has
    // been published) or when a step is already running.
    bool Request(int passes);
    bool IsBusy() const { return m_task.IsBusy(); }
    void Cancel();

    // The passes of the picture published last, and how far a running step has come (0..100).
    int Passes() const { return m_nShown; }
    int Progress() const { return m_nProgress.load(); }

    // The work (passes times pixels) a step may take on the calling thread; larger steps go
    // to the worker. Tests set 0 to send every step there.
    static void SetInlineWork(uint64_t pixelPasses);
    static uint64_t InlineWork();
    // The bytes of pictures kept for going back (at least three pictures' worth; tests set a
    // small budget).
    static void SetKeptBytes(size_t bytes);

signals:
    void PictureReady();
    void StepFailed();  // a worker's step ran out of memory; the picture shown stays

private:
    CBackgroundTask::Work StepWork(int passes, bool fresh, bool onWorker);
    CBackgroundTask::Finish Step(int passes, bool fresh, bool onWorker,
                                 const std::atomic<bool>& cancelled);
    void Keep(int passes, std::shared_ptr<const CPassPicture> picture, int shown);
    uint64_t KeptBudget() const;
    // The decoder's picture: in colour when the code is.
    static CPassPicture Copy(const CCodeDecoder& decoder);

    const CCode& m_code;
    double m_dScale;
    Publish m_publish;
    bool m_bValid = false;
    uint64_t m_nPixels = 0;                    // of the decoded raster
    std::unique_ptr<CCodeDecoder> m_pDecoder;  // at m_nDecoded passes; the worker's while busy
    int m_nDecoded = 0;
    int m_nShown = -1;
    // Pictures of recent passes, within a byte budget, for going back without decoding.
    std::map<int, std::shared_ptr<const CPassPicture>> m_kept;
    std::atomic<int> m_nProgress{0};
    CBackgroundTask m_task;
};
