// Opening, closing and reporting the five serial ports, and the forward step.
#include "redirect/redirector.h"

#include "platform/radiogroup.h"
#include "platform/serialport.h"

#include <utility>

namespace redirect {

namespace {

// The highest port a selector lists (C10).
constexpr qint32 HighestListedPort = 10;

QString unavailableText(qint32 comNumber)
{
    return QStringLiteral("COM port %1 unavailable!").arg(comNumber);
}

// Calls write(block) for each write of the text's serial form, in order, until
// one returns false. False if one did.
template <typename Write>
bool forEachSerialWrite(SerialForm form, QByteArrayView text, Write &&write)
{
    switch (form) {
    case SerialForm::TextAndCr: {
        QByteArray block;
        block.reserve(text.size() + 1);
        block.append(text);
        block.append('\r');
        return write(QByteArrayView(block));
    }
    case SerialForm::BytesOneByOne:
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!write(text.sliced(i, 1)))
                return false;
        }
        return true;
    }
    return true;
}

} // namespace

QList<QByteArray> SerialWrites(SerialForm form, QByteArrayView text)
{
    QList<QByteArray> writes;
    forEachSerialWrite(form, text, [&](QByteArrayView block) {
        writes.append(block.toByteArray());
        return true;
    });
    return writes;
}

Redirector::Redirector(QList<SerialChannel> channels, QList<platform::RadioGroup *> selectors,
                       const QString &workingDirectory, const bool &startupGuard, Hooks hooks,
                       QObject *parent)
    : QObject(parent), m_channels(std::move(channels)), m_selectors(std::move(selectors)),
      m_startupGuard(&startupGuard), m_hooks(std::move(hooks))
{
    m_channels.resize(ChannelCount);
    m_selectors.resize(ChannelCount);
    for (int c = 0; c < ChannelCount; ++c) {
        auto *serial = new platform::SerialPort(workingDirectory, this);
        m_ports.append(serial);
        // A device that goes away is reported once; the selector keeps its
        // choice, so the next selection change tries the port again.
        connect(serial, &platform::SerialPort::lost, this,
                [this, c] { addLine(c, unavailableText(m_openedAs[c])); });
        if (platform::RadioGroup *selector = m_selectors.at(c))
            connect(selector, &platform::RadioGroup::itemIndexChanged, this, &Redirector::onSelectionChanged);
    }
}

Redirector::~Redirector() = default;

QString Redirector::ApplyRedirects()
{
    if (*m_startupGuard)
        return {};
    CloseAllPorts();
    ReadSelectors();
    const QString error = OpenAssignedPorts();
    if (!error.isEmpty())
        return error;
    return showSelectors();
}

void Redirector::CloseAllPorts()
{
    for (platform::SerialPort *serial : std::as_const(m_ports)) {
        if (serial->isOpen())
            serial->close();
    }
}

void Redirector::ReadSelectors()
{
    if (*m_startupGuard)
        return;
    for (int c = 0; c < ChannelCount; ++c) {
        if (const platform::RadioGroup *selector = m_selectors.at(c))
            m_assignments[c] = selector->itemIndex();
    }
}

QString Redirector::OpenAssignedPorts()
{
    for (int c = 0; c < ChannelCount; ++c)
        m_ports.at(c)->setBaudRate(m_channels.at(c).baudRate);

    for (int c = 0; c < ChannelCount; ++c) {
        const qint32 number = m_assignments[c];
        if (number <= 0)
            continue;
        platform::SerialPort *serial = m_ports.at(c);
        // The serial layer takes the low 16 bits; the lists show the value itself.
        serial->setComNumber(static_cast<quint16>(static_cast<quint32>(number)));
        if (serial->isOpen())
            continue;
        switch (serial->open()) {
        case platform::SerialPort::OpenResult::Opened:
            m_openedAs[c] = number;
            addLine(c, QStringLiteral("opening COM port %1").arg(number));
            break;
        case platform::SerialPort::OpenResult::Unavailable: {
            const QString text = unavailableText(number);
            // The dialog runs a nested event loop: datagrams go on being
            // forwarded meanwhile, to the ports opened so far.
            if (m_hooks.showUnavailable)
                m_hooks.showUnavailable(text);
            addLine(c, text);
            m_assignments[c] = 0;
            break;
        }
        case platform::SerialPort::OpenResult::Failed:
            return serial->errorString();
        }
    }
    return {};
}

void Redirector::ShowSelectors()
{
    const QString error = showSelectors();
    if (!error.isEmpty())
        report(error);
}

QString Redirector::showSelectors()
{
    ++m_showDepth;
    for (int c = 0; c < ChannelCount; ++c) {
        platform::RadioGroup *selector = m_selectors.at(c);
        if (!selector)
            continue;
        const qint32 value = m_assignments[c];
        const int index = value > HighestListedPort ? HighestListedPort : (value < -1 ? -1 : value);
        // A change runs ApplyRedirects right here, before the later selectors are set.
        selector->setItemIndex(index);
        if (!m_nestedError.isEmpty())
            break;
    }
    --m_showDepth;
    return std::exchange(m_nestedError, QString());
}

void Redirector::onSelectionChanged()
{
    const QString error = ApplyRedirects();
    if (error.isEmpty())
        return;
    if (m_showDepth > 0)
        m_nestedError = error; // ends the ShowSelectors that set this selector, and so on outwards
    else
        report(error);
}

bool Redirector::Forward(int channel, QByteArrayView text)
{
    platform::SerialPort *serial = port(channel);
    if (!serial || !serial->isOpen())
        return true;
    // Each write is tested against the transmit buffer on its own; the bytes
    // then go to the device together, one system call for the whole text.
    const bool taken = forEachSerialWrite(m_channels.at(channel).form, text,
                                          [serial](QByteArrayView block) { return serial->queue(block); });
    serial->push();
    return taken;
}

platform::SerialPort *Redirector::port(int channel) const
{
    return channel >= 0 && channel < m_ports.size() ? m_ports.at(channel) : nullptr;
}

void Redirector::report(const QString &message) const
{
    if (m_hooks.reportError)
        m_hooks.reportError(message);
}

void Redirector::addLine(int channel, const QString &line) const
{
    if (m_hooks.addLine)
        m_hooks.addLine(channel, line);
}

} // namespace redirect
