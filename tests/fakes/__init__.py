"""Fake peers for the tests: one scripted fake per protocol."""
