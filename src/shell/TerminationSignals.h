#pragma once

class QWidget;

// SIGTERM, SIGINT and SIGHUP close the window the ordinary way, so a shutdown of the machine or a
// service manager's stop still writes every queued byte and saves the settings.
void CloseOnTerminationSignals(QWidget* window);
