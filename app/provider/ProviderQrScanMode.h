// What the QR scanner page reads: a whole model service to store, or a bare API key to hand back.
#pragma once

enum class ProviderQrScanMode { config, apiKey };
