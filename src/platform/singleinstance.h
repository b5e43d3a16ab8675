// One copy of the program per user's desktop session. A second copy cannot
// receive anything (the first holds the five UDP ports), and closing it last
// would overwrite the first copy's saved choices; so a second start only
// asks the first copy to come to the front, and ends.
//
// The copies meet at a local socket in the user's runtime folder
// ($XDG_RUNTIME_DIR, else the temporary folder with the user's id in the
// name). One left behind by a copy that crashed is cleared by the next start.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace platform {

class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this is the only copy: it then answers later starts. False
    // when another copy runs; it has been asked to come to the front.
    [[nodiscard]] bool claim();

    static QString socketPath();

signals:
    // A later start asked this copy to come to the front.
    void raiseRequested();

private:
    QLocalServer *m_server = nullptr;
};

} // namespace platform
