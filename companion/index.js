// Placeholder until the companion server lands.
