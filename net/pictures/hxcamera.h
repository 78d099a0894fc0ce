#pragma once

#include "audio/graph/hxmediadevice.h"
#include "core/hxobject.h"
#include "net/pictures/hxframeprovider.h"
#include "net/pictures/iframeprocessor.h"

#include <QImage>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CGrabber;
class HxBus;
class HxCaptureSession;
class IHxCaptureDeviceEnumerator;
class IHxCaptureSource;

// The performer's cameras as the media device "Video": one input port per camera, the first
// standing for no camera. Choosing a port opens that camera; every picture it captures is
// turned upright into a BGR888 picture, the bitmap's own byte order (planar YUV pictures are
// kept as they are), and its receivers are told. Runs on the GUI thread except
// processFrame(), which runs on the capture thread.
class HxCamera : public HxObject,
                 public HxMediaDevice,
                 public HxFrameProvider,
                 public IFrameProcessor
{
public:
    static constexpr int InitialFrameRate = 25;

    // GUI thread. Null devices use the machine's own. Registers with the media devices.
    explicit HxCamera(HxObject *owner = nullptr, IHxCaptureDeviceEnumerator *devices = nullptr);
    // GUI thread. Closes the camera, gives up the linked bus and detaches every receiver.
    ~HxCamera() override;
    Q_DISABLE_COPY_MOVE(HxCamera)

    // Any thread. The port that stands for no camera.
    static QString noVideoName() { return QStringLiteral("<no video>"); }

    // GUI thread. noVideoName(), then the friendly name of every camera (empty ones left out).
    QStringList deviceNames();
    // GUI thread. The first camera of exactly that name; the first camera of all when the name
    // is empty or matches none; null without cameras.
    std::unique_ptr<IHxCaptureSource> findCaptureDevice(const QString &name);
    // GUI thread. Closes what runs, then opens the named camera; an empty name only closes
    // and noVideoName() opens nothing. False when no camera takes RGB24 or RGB32 capture.
    bool openDevice(const QString &name);
    // GUI thread. Gives up a linked bus first, then the bus of the named port, opening its
    // camera; null for a port that names no camera.
    HxBus *openInputPort(const QString &portName);

    // HxMediaDevice; GUI thread.
    HxBus *busForInputPort(const QString &portName) override;
    // Unlinks the bus from its port, closes the camera when nobody else holds the bus and
    // drops one reference.
    void releaseBus(HxBus *bus) override;

    // HxFrameProvider; GUI thread. The newest picture, as a copy that no capture rewrites
    // while the caller uses it: valid until the next call or until the camera closes. Null
    // when there is none.
    QImage *currentImage() override;
    YuvFrame *currentYuvFrame() override;

    // IFrameProcessor; capture thread. Pictures whose rows or bytes do not add up are
    // dropped and counted.
    void processFrame(const CapturedFrame &frame) override;

    // Any thread. Pictures per second, measured since the camera opened.
    int frameRate() const { return m_frameRate.load(); }
    // Any thread. Pictures dropped as malformed.
    std::int64_t rejectedFrames() const { return m_rejected.load(); }
    // GUI thread. Whether a camera was opened and still captures.
    bool isCapturing() const;
    // GUI thread. The size the open camera agreed on; 0 when closed.
    int captureWidth() const { return m_width; }
    int captureHeight() const { return m_height; }
    // GUI thread, while closed. Milliseconds for the rate estimate; the default is milliClock.
    void setClock(std::function<std::int64_t()> clock);

private:
    void closeDevice();
    QImage *writablePicture(int width, int height);
    YuvFrame *writableYuvFrame(int width, int height);
    void countFrame();

    IHxCaptureDeviceEnumerator *m_devices;
    // GUI thread only: the capture thread uses them only between run() and stop().
    std::unique_ptr<CGrabber> m_grabber;
    std::unique_ptr<HxCaptureSession> m_session;
    int m_width = 0;
    int m_height = 0;

    std::mutex m_mutex; // the camera mutex: everything below
    // Two pictures so that the capture thread writes one while the GUI thread holds the
    // other; a picture the GUI thread holds is never written.
    QImage m_picture;
    QImage m_sparePicture;
    QImage m_handedOut;
    std::shared_ptr<YuvFrame> m_yuvFrame;
    std::shared_ptr<YuvFrame> m_spareYuvFrame;
    std::shared_ptr<YuvFrame> m_handedOutYuvFrame;
    std::function<std::int64_t()> m_clock;
    std::int64_t m_firstFrameMs = 0;
    std::int64_t m_frameCount = 0;
    bool m_counting = false;

    std::atomic<int> m_frameRate{InitialFrameRate};
    std::atomic<std::int64_t> m_rejected{0};
};
