// Placeholder until the real implementation lands; answers failure everywhere.
