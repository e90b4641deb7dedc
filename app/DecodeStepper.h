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
// R, G, B bytes of a colour code's picture, and the alpha of a code that has it.
struct CPassPicture {
    uint16_t width = 0;
    uint16_t height = 0;
    int channels = 1;
    std::vector<uint8_t> pixels;  // top-down rows, no gap
    std::vector<uint8_t> alpha;   // one byte a pixel, 255 opaque; empty: none
};

// A picture lent for a moment: the decoder's own, or a kept one.
struct CPictureRef {
    const uint8_t* pixels = nullptr;  // top-down rows, no gap; R, G, B of colour
    uint16_t width = 0;
    uint16_t height = 0;
    int channels = 1;
    const uint8_t* alpha = nullptr;  // one byte a pixel; null: opaque
};

class CDecodeStepper : public QObject {
    Q_OBJECT
public:
    // Takes each picture the stepper hands out into what shows it (the view's raster): on the
    // worker for a step made there, else on the calling thread. The picture is only lent.
    using Publish = std::function<void(const CPictureRef& picture)>;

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
    // What the stepper holds (the decoder and the kept pictures), handed over to be freed
    // elsewhere; a cancelled stepper is empty after it and steps from grey again.
    struct Memory {
        std::unique_ptr<CCodeDecoder> decoder;
        std::map<int, std::shared_ptr<const CPassPicture>> kept;
    };
    Memory TakeMemory();
    // Asks a running step to end without waiting for it; WorkEnded follows when it has.
    void RequestCancel() { m_task.RequestCancel(); }

    // The passes of the picture published last, and how far a running step has come (0..100).
    int Passes() const { return m_nShown; }
    int Progress() const { return m_nProgress.load(); }

    // The work (passes times pixels) a step may take on the calling thread; larger steps go
    // to the worker. Tests set 0 to send every step there.
    static void SetInlineWork(uint64_t pixelPasses);
    static uint64_t InlineWork();
    // The bytes of pictures kept for going back (96 MiB; tests set a small budget). A picture
    // larger than the budget is not kept at all: going back decodes afresh.
    static void SetKeptBytes(size_t bytes);

signals:
    void PictureReady();
    void StepFailed();  // a worker's step ran out of memory; the picture shown stays
    void WorkEnded();   // the worker of a step has ended, shown, failed or cancelled

private:
    CBackgroundTask::Work StepWork(int passes, bool fresh, bool onWorker);
    CBackgroundTask::Finish Step(int passes, bool fresh, bool onWorker,
                                 const std::atomic<bool>& cancelled);
    void Keep(int passes, std::shared_ptr<const CPassPicture> picture, int shown);
    uint64_t KeptBudget() const;
    // The decoder's picture: in colour when the code is.
    static CPassPicture Copy(const CCodeDecoder& decoder);
    static CPassPicture CopyPlanes(const CCodeDecoder& decoder);  // the colour alone
    static CPictureRef RefOf(const CCodeDecoder& decoder);
    static CPictureRef RefOfPlanes(const CCodeDecoder& decoder);
    static CPictureRef RefOf(const CPassPicture& picture);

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
