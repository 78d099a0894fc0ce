#include "net/pictures/hxcamera.h"

#include "audio/graph/hxbus.h"
#include "audio/graph/hxbusnode.h"
#include "audio/graph/hxmediadevices.h"
#include "audio/graph/hxpinnode.h"
#include "core/hxtime.h"
#include "net/codecs/yuvframe.h"
#include "net/pictures/cgrabber.h"
#include "platform/hxcapturedevices.h"
#include "platform/hxcapturesession.h"
#include "platform/ihxcapturesource.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>

#include <cstring>

HxCamera::HxCamera(HxObject *owner, IHxCaptureDeviceEnumerator *devices)
    : HxObject(owner)
    , HxMediaDevice(QStringLiteral("Video"), VideoType)
    , m_devices(devices ? devices : &HxCaptureDevices::system())
    , m_clock(milliClock)
{
    setClassName("HxCamera");
    const QStringList names = deviceNames();
    for (int position = 0; position < names.size(); ++position) {
        const QString &name = names.at(position);
        HxBusNode *port = addPort(name, HxBusNode::Input);
        HxPinNode *pin
            = port->addPin(QStringLiteral("In %1 - ").arg(position + 1) + name, position);
        pin->setChannel(position);
        pin->setName(name);
    }
    if (HxMediaDevices *registry = HxMediaDevices::instance())
        registry->addDevice(this);
}

HxCamera::~HxCamera()
{
    closeDevice();
    for (HxBusNode *port : ports()) {
        HxBus *bus = port->bus();
        if (!bus)
            continue;
        port->clearBus();
        // Whoever still holds the bus must not reach this camera through it.
        if (bus->refCount() > 1) {
            bus->setDevice(nullptr);
            bus->setOwner(nullptr);
        }
        bus->release();
    }
    if (HxMediaDevices *registry = HxMediaDevices::instance())
        registry->removeDevice(this);
    removeAllFrameReceivers();
}

QStringList HxCamera::deviceNames()
{
    QStringList names{noVideoName()};
    for (const QString &name : m_devices->friendlyNames()) {
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

std::unique_ptr<IHxCaptureSource> HxCamera::findCaptureDevice(const QString &name)
{
    const QStringList names = m_devices->friendlyNames();
    if (names.isEmpty())
        return nullptr;
    const int index = name.isEmpty() ? 0 : qMax(0, names.indexOf(name));
    return m_devices->createSource(index);
}

void HxCamera::closeDevice()
{
    // Without the camera mutex: the capture thread may be waiting for it in processFrame,
    // and stopping the session waits for that thread to end.
    if (m_session)
        m_session->stop();
    m_session.reset();
    m_grabber.reset();
    m_width = 0;
    m_height = 0;
    std::lock_guard<std::mutex> guard(m_mutex);
    m_picture = QImage();
    m_sparePicture = QImage();
    m_handedOut = QImage();
    m_yuvFrame.reset();
    m_spareYuvFrame.reset();
    m_handedOutYuvFrame.reset();
}

bool HxCamera::openDevice(const QString &name)
{
    // A running session is stopped before anything else; two sessions never deliver at once.
    closeDevice();
    if (name.isEmpty())
        return true;
    std::lock_guard<std::mutex> guard(m_mutex);
    if (name == noVideoName())
        return true;
    std::unique_ptr<IHxCaptureSource> source = findCaptureDevice(name);
    if (!source)
        return false;
    auto grabber = std::make_unique<CGrabber>(this);
    auto session = std::make_unique<HxCaptureSession>(std::move(source));
    // The capture thread's first sample waits for the camera mutex until all is set.
    if (!session->render(grabber.get()) || !session->run())
        return false;
    m_width = grabber->width();
    m_height = grabber->height();
    m_counting = false;
    m_frameCount = 0;
    m_frameRate = InitialFrameRate;
    m_grabber = std::move(grabber);
    m_session = std::move(session);
    return true;
}

bool HxCamera::isCapturing() const
{
    return m_session && m_session->isRunning();
}

void HxCamera::setClock(std::function<std::int64_t()> clock)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_clock = clock ? std::move(clock) : std::function<std::int64_t()>(milliClock);
}

HxBus *HxCamera::openInputPort(const QString &portName)
{
    for (HxBusNode *linked : ports()) {
        if (HxBus *bus = linked->bus())
            releaseBus(bus);
    }
    // Camera names may hold ": " themselves (many drivers name their cards "Model: Model"),
    // so the name as given is tried before the one without a device prefix.
    HxBusNode *port = findPort(portName, HxBusNode::Input);
    QString name = portName;
    if (!port) {
        name = HxMediaDevices::stripName(portName);
        port = findPort(name, HxBusNode::Input);
    }
    if (!port)
        return nullptr;
    if (HxBus *bus = port->bus()) {
        bus->retain();
        return bus;
    }
    const int position = deviceNames().indexOf(name);
    if (position < 0)
        return nullptr;
    auto *bus = new HxBus(this, this);
    port->setBus(bus);
    bus->setIndex(position);
    openDevice(name);
    return bus;
}

HxBus *HxCamera::busForInputPort(const QString &portName)
{
    return openInputPort(portName);
}

void HxCamera::releaseBus(HxBus *bus)
{
    if (!bus)
        return;
    HxBusNode *port = portForBus(bus);
    if (port) {
        port->clearBus();
        if (bus->refCount() <= 1)
            openDevice(QString());
    }
    bus->release();
}

QImage *HxCamera::currentImage()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    // Sharing the picture marks it as held: the capture thread writes the spare instead.
    m_handedOut = m_picture;
    return m_handedOut.isNull() ? nullptr : &m_handedOut;
}

YuvFrame *HxCamera::currentYuvFrame()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_handedOutYuvFrame = m_yuvFrame;
    return m_handedOutYuvFrame.get();
}

QImage *HxCamera::writablePicture(int width, int height)
{
    const QSize size(width, height);
    const auto usable = [&size](const QImage &image) {
        return !image.isNull() && image.size() == size && image.isDetached();
    };
    if (!usable(m_picture)) {
        std::swap(m_picture, m_sparePicture);
        if (!usable(m_picture)) {
            m_picture = QImage(size, QImage::Format_BGR888);
            m_picture.fill(0);
        }
    }
    return m_picture.isNull() ? nullptr : &m_picture;
}

YuvFrame *HxCamera::writableYuvFrame(int width, int height)
{
    const auto usable = [width, height](const std::shared_ptr<YuvFrame> &frame) {
        return frame && frame.use_count() == 1 && frame->width() == width
               && frame->height() == height;
    };
    if (!usable(m_yuvFrame)) {
        std::swap(m_yuvFrame, m_spareYuvFrame);
        if (!usable(m_yuvFrame))
            m_yuvFrame = std::make_shared<YuvFrame>(width, height);
    }
    return m_yuvFrame->isNull() ? nullptr : m_yuvFrame.get();
}

void HxCamera::processFrame(const CapturedFrame &frame)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    const int width = frame.width;
    const int height = frame.height;
    if (!frame.data || width <= 0 || height <= 0 || width > YuvFrame::MaxSide
        || height > YuvFrame::MaxSide || frame.byteCount <= 0) {
        ++m_rejected;
        return;
    }

    if (frame.format == CapturedFrame::Yuv420) {
        const std::size_t bytes = YuvFrame::bufferSize(width, height);
        if (std::size_t(frame.byteCount) < bytes) {
            ++m_rejected;
            return;
        }
        YuvFrame *target = writableYuvFrame(width, height);
        if (!target)
            return;
        std::memcpy(target->buffer(), frame.data, bytes);
        deliverYuvFrame(target);
        countFrame();
        return;
    }

    const int pixelBytes = frame.format == CapturedFrame::Rgb24   ? 3
                           : frame.format == CapturedFrame::Rgb32 ? 4
                                                                  : 0;
    if (pixelBytes == 0) {
        ++m_rejected;
        return;
    }
    // Bitmap rows are padded to four bytes; a source may state a wider row of its own.
    const int stride = frame.stride > 0 ? frame.stride : (width * pixelBytes + 3) & ~3;
    if (stride < width * pixelBytes
        || std::int64_t(frame.byteCount) < std::int64_t(stride) * height) {
        ++m_rejected;
        return;
    }
    QImage *picture = writablePicture(width, height);
    if (!picture)
        return;
    // Pictures keep the bitmap's own blue-first byte order, so 24-bit rows are copied as they
    // stand (a swap to red first cost the capture thread more than the test pattern's whole
    // drawing). A negative height makes libyuv read the rows last to first, which turns a
    // bottom-up bitmap upright.
    const int rows = frame.topDown ? height : -height;
    if (pixelBytes == 3)
        libyuv::CopyPlane(frame.data, stride, picture->bits(), picture->bytesPerLine(), width * 3,
                          rows);
    else
        libyuv::ARGBToRGB24(frame.data, stride, picture->bits(), picture->bytesPerLine(), width,
                            rows);
    deliverImage(picture);
    countFrame();
}

void HxCamera::countFrame()
{
    const std::int64_t now = m_clock();
    if (!m_counting) {
        m_counting = true;
        m_firstFrameMs = now;
        m_frameCount = 1;
        m_frameRate = InitialFrameRate;
        return;
    }
    ++m_frameCount;
    const std::int64_t elapsed = now - m_firstFrameMs;
    if (elapsed > 0)
        m_frameRate = int(qMin<std::int64_t>(m_frameCount * 1000 / elapsed, 1000000));
}
