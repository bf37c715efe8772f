"""End-to-end scenarios: each module registers its scenarios with e2elib.scenario."""
