/*
 * Runs the scanner's reload loop on its own thread. It blocks on the shared notification queue.
 * For each folder event it stops all instances and then reloads that folder. A ScannerStop or a
 * null notification ends the loop.
 */
#include "Remotes/ScannerWorker.h"

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include <exception>

namespace Quenlor {

IInstanceStopper::~IInstanceStopper() = default;

IFolderReloader::~IFolderReloader() = default;

ScannerWorker::ScannerWorker(Poco::NotificationQueue& queue, IInstanceStopper& stopper, IFolderReloader& reloader)
    : _queue(queue), _stopper(stopper), _reloader(reloader), _logger(Poco::Logger::get("ScannerWorker")) {}

void ScannerWorker::run() {
    for (;;) {
        // AutoPtr takes over the dequeued notification's reference, so each one is released after
        // its pass through the loop.
        Poco::AutoPtr<Poco::Notification> notification(_queue.waitDequeueNotification());
        // waitDequeueNotification returns null when the queue is woken without an item; that ends
        // the loop just as ScannerStop does.
        if (!notification || dynamic_cast<ScannerStop*>(notification.get())) return;
        auto* event = dynamic_cast<ScannerEvent*>(notification.get());
        // Notifications of any other type are skipped.
        if (!event) continue;
        // A failed reload is reported and the worker waits for the next change.
        try {
            // Stopping comes first; if it throws, that folder is not reloaded and the error is
            // logged like a failed reload.
            _stopper.stopAllInstances();
            _reloader.reloadFolder(event->folder());
        } catch (const Poco::Exception& e) {
            _logger.error("could not reload %s: %s", event->folder(), e.displayText());
        } catch (const std::exception& e) {
            _logger.error("could not reload %s: %s", event->folder(), std::string(e.what()));
        } catch (...) {
            _logger.error("could not reload %s: unknown error", event->folder());
        }
    }
}

} // namespace Quenlor
